// The real window that shows a platform::Window.
#pragma once

#include <QWidget>

namespace platform {

class Window;

class QtWindowWidget : public QWidget {
public:
    explicit QtWindowWidget(Window& window);
    // Takes title and size from the model.
    void syncFromModel();
    // The model closed the window: hide it without asking anybody.
    void hideFromModel();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Window& window_;
    bool closingFromModel_ = false;
};

}  // namespace platform
