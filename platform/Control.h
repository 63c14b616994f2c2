// A control: a view that could have a target and an action (nothing here uses them).
#pragma once

#include "platform/View.h"

namespace platform {

class Control : public View {
public:
    using View::View;
};

}  // namespace platform
