/*
 * Looks up buttons in the view by name and presses them through their own mouse handlers.
 * shownButtons() visits every button of a name, while isShown() and click() go by the first one.
 */
#include "tests/support/ScreenButtons.h"

#include "platform/Event.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"

namespace testsupport {

Buttons shownButtons(const CoreImageView& view) {
    Buttons shown;
    for (const std::string& name : kLowerButtons)
        view.forEachButtonNamed(name, [&](ImageButtonView& b) {
            if (!b.isHidden()) shown.push_back(name);
        });
    return shown;
}

bool isShown(const CoreImageView& view, const std::string& name) {
    ImageButtonView* b = view.firstButtonNamed(name);
    return b && !b->isHidden();
}

bool click(const CoreImageView& view, const std::string& name) {
    if (!isShown(view, name)) return false;
    ImageButtonView* b = view.firstButtonNamed(name);
    // isShown() has already ruled out null. Press and release go to the same button.
    b->mouseDown(platform::Event{platform::EventType::LeftMouseDown, 1, {}});
    b->mouseUp(platform::Event{platform::EventType::LeftMouseUp, 1, {}});
    return true;
}

}  // namespace testsupport
