// The headless backend: the platform with no display, for tests. The test's thread is
// the main thread and turns the run loop itself.
#pragma once

#include <chrono>
#include <functional>

#include "platform/Event.h"

namespace platform::headless {

// Makes the calling thread the main thread (call once, before the flow runs).
void becomeMainThread();

// Runs main-thread requests until pred() holds or the deadline passes; returns pred().
bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline);
// Runs main-thread requests for the given time.
void runFor(std::chrono::milliseconds duration);

// Any thread.
int windowShowCount();
// How many times the backend was asked to end a modal run (stopModalWithCode).
int modalStopCount();

// Main thread: a key pressed on the keyboard, delivered to the window shown last (the
// key window); false when no window is shown.
bool pressKey(Key key, bool shift = false);

}  // namespace platform::headless

#include <string>
#include <vector>

namespace platform::headless {

// Alerts: each runModal takes the next scripted answer (1000, 1001, ...; 0 when none is
// left) and is recorded. kAnswerWhenStopped keeps the alert open, turning the main loop,
// until stopModalWithCode ends it (or two minutes passed); it then answers 0.
// kAnswerByReturn and kAnswerByEscape press that key instead: the alert answers what the
// key answers (Alert::answerForKey); a key that answers nothing leaves the alert open,
// and the next scripted answer is taken.
struct ShownAlert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
    int answer = 0;
};
inline constexpr int kAnswerWhenStopped = -1;
inline constexpr int kAnswerByReturn = -2;
inline constexpr int kAnswerByEscape = -3;
void scriptAlertAnswers(std::vector<int> answers);
// How many alerts are open now; any thread.
int alertsOpen();
std::vector<ShownAlert> alertsShown();

// The workspace's open calls are recorded instead of reaching a desktop.
struct OpenedItem {
    std::string kind;  // "file" or "url"
    std::string target;
};
std::vector<OpenedItem> workspaceOpened();

}  // namespace platform::headless
