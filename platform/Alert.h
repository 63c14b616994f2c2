// Modal alerts: a message, an optional informative text and buttons in order; runModal
// answers 1000 for the first button, 1001 for the second, and so on. The keyboard reaches
// every button; Return answers the first (the default button), Escape the cancel button
// when the alert has one. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Object.h"

namespace platform {

inline constexpr int kAlertFirstButtonReturn = 1000;

class Alert : public Object {
public:
    void setMessageText(std::string text) { message_ = std::move(text); }
    void setInformativeText(std::string text) { informative_ = std::move(text); }
    void addButtonWithTitle(std::string title) { buttons_.push_back(std::move(title)); }
    const std::string& messageText() const { return message_; }
    const std::string& informativeText() const { return informative_; }
    const std::vector<std::string>& buttonTitles() const { return buttons_; }

    // The button of a cancel title ("取消", "Cancel"), counted from 0; -1 when none is.
    int cancelButtonIndex() const;
    // What a key answers while the alert is open: Return the default button, Escape the
    // cancel button; 0 when the key answers nothing (the alert stays open).
    int answerForKey(Key key) const;

    // Shows the alert and waits for the answer; 0 when it was ended without one
    // (stopModalWithCode).
    int runModal();

private:
    std::string message_;
    std::string informative_;
    std::vector<std::string> buttons_;
};

// Backends show alerts through this one hook.
using AlertRunner = std::function<int(const Alert&)>;
void setAlertRunner(AlertRunner runner);

}  // namespace platform
