// The download screen's lower buttons as the tests name them, written out here and never
// taken from the product, and the lists of them that a screen shows.
#pragma once

#include <string>
#include <vector>

class CoreImageView;

namespace testsupport {

using Buttons = std::vector<std::string>;

// The buttons that share the lower place, in screen order.
inline const Buttons kLowerButtons{"stop_button", "continue_button", "continueInsTall_button", "retryDownload_button"};

inline const Buttons kOnlyStop{"stop_button"};
inline const Buttons kOnlyContinue{"continue_button"};
inline const Buttons kOnlyContinueInstall{"continueInsTall_button"};
inline const Buttons kOnlyRetry{"retryDownload_button"};
inline const Buttons kNone{};

// The lower buttons the view shows, in screen order, once for each shown button.
Buttons shownButtons(const CoreImageView& view);
// Whether the view's first button of that name is shown.
bool isShown(const CoreImageView& view, const std::string& name);
// A click as the user makes it (a press and a release); false when there is no such
// button or it is hidden, so that nobody could click it.
bool click(const CoreImageView& view, const std::string& name);

}  // namespace testsupport
