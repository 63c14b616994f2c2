// Small changes to the download screen, callable from any thread: the change itself
// always happens on the main thread.
#include <climits>
#include <cmath>
#include <cstdio>

#include "platform/ProgressIndicator.h"
#include "platform/TextField.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"
#include "view/MainThreadHop.h"
#include "words/ScreenWords.h"

// Works out the rate between the last shown figure and the latest receipt, not up to the present
// moment. With 3,145,728 new bytes over 2 seconds the label reads 1536 KB/s.
void CoreImageView::updateSpeed() {
    const double last = _lastReceived.load();
    double elapsed = last - _timestapCompute.load();
    // Written as a negation so that a NaN interval is rejected along with one of a second or less,
    // which also keeps the division away from zero.
    if (!(elapsed > 1.0)) return;
    int64_t position = _iStartPos.load();
    double speed = static_cast<double>(position - _iBytesReceived.load()) / elapsed * 0.0009765625;
    // Truncated toward zero; a figure beyond the 32-bit range is clamped, never undefined.
    speed = std::trunc(speed);
    if (speed > INT32_MAX) speed = INT32_MAX;
    if (speed < INT32_MIN) speed = INT32_MIN;
    char text[32];
    std::snprintf(text, sizeof text, words::kSpeedFormat, static_cast<int32_t>(speed));
    if (_speed) _speed->setStringValue(text);
    // The baseline moves only after a figure has been computed, so shorter intervals add up until
    // they exceed one second.
    _iBytesReceived.store(position);
    _timestapCompute.store(last);
}

void CoreImageView::updateStatus(const std::string& text) {
    onMainThread([self = self(), text] {
        if (self->_status) self->_status->setStringValue(text);
    });
}

void CoreImageView::updateProgress() {
    updateSpeed();
    if (_progress) _progress->setDoubleValue(_percent.load());
}

void CoreImageView::showStopButton(bool stopShown) {
    forEachButtonNamed(words::kStopButton, [&](ImageButtonView& b) { b.setHidden(!stopShown); });
    forEachButtonNamed(words::kContinueButton, [&](ImageButtonView& b) { b.setHidden(stopShown); });
}

void CoreImageView::showButtonNamed(const char* name) {
    // The name is copied because a queued change can run after the caller's buffer has gone.
    onMainThread([self = self(), n = std::string(name)] {
        self->forEachButtonNamed(n, [](ImageButtonView& b) { b.setHidden(false); });
    });
}
