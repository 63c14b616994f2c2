// The window's content view controller: builds the welcome screen.
#pragma once

#include "platform/Window.h"

class ViewController : public platform::ViewController {
public:
    void viewDidLoad() override;
    void setRepresentedObject(std::shared_ptr<platform::Object> object) override;
};
