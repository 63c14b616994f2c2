/*
 * Replaces alerts and the workspace's opening with scripted answers and records. A static
 * initializer installs both hooks, and they share one recorder with the functions that tests call
 * to script answers and read back what happened. One mutex guards the recorder, and the readers
 * return copies, so a test may look from another thread while an alert is open.
 */
#include <chrono>
#include <deque>
#include <mutex>

#include "platform/Alert.h"
#include "platform/MainThread.h"
#include "platform/Workspace.h"
#include "platform/headless/Headless.h"

namespace platform::headless {
namespace {
struct Recorder {
    std::mutex mutex;
    std::deque<int> answers;
    std::vector<ShownAlert> shown;
    std::vector<OpenedItem> opened;
    int open = 0;
};
Recorder& recorder() {
    // Created on first use, so the initializer below finds it ready, and never destroyed, so late
    // threads can still use it.
    static auto* r = new Recorder;
    return *r;
}

// Installed before main: the headless platform never reaches a real desktop.
const bool installed = [] {
    setAlertRunner([](const Alert& alert) {
        Recorder& r = recorder();
        std::unique_lock lock(r.mutex);
        int answer = 0;
        while (!r.answers.empty()) {
            answer = r.answers.front();
            r.answers.pop_front();
            if (answer == kAnswerByReturn || answer == kAnswerByEscape) {
                answer = alert.answerForKey(answer == kAnswerByReturn ? Key::Return : Key::Escape);
                // The key's entry is used up and the next one decides: with kAnswerByEscape then
                // 1000, an Escape that answers nothing leads to 1000. When the queue runs out
                // here, the answer stays 0.
                if (answer == 0) continue;  // the key answered nothing: the alert is still open
            }
            break;
        }
        const bool held = answer == kAnswerWhenStopped;
        if (held) answer = 0;
        // Recorded before any waiting, so a held alert is already in alertsShown() while it is
        // open, with answer 0.
        r.shown.push_back(ShownAlert{alert.messageText(), alert.informativeText(), alert.buttonTitles(), answer});
        if (!held) return answer;
        // Open as a modal alert is: the main loop turns (SIGTERM is heard) until it is ended.
        ++r.open;
        // The loop below may run work that shows another alert or reads the records; with this
        // non-recursive mutex still held, that would deadlock.
        lock.unlock();
        // The count only grows in meaning by comparison: stops from before this alert must not end
        // it, so the wait is for a change from this value.
        const int stops = modalStopCount();
        runUntil([&] { return modalStopCount() != stops; }, std::chrono::minutes(2));
        lock.lock();
        --r.open;
        return 0;
    });
    Workspace::sharedWorkspace().setOpener([](const std::string& kind, const std::string& target) {
        Recorder& r = recorder();
        std::lock_guard lock(r.mutex);
        r.opened.push_back(OpenedItem{kind, target});
        return true;
    });
    return true;
}();
}  // namespace

void scriptAlertAnswers(std::vector<int> answers) {
    std::lock_guard lock(recorder().mutex);
    // Replaces whatever answers were left over instead of adding to them.
    recorder().answers.assign(answers.begin(), answers.end());
}

int alertsOpen() {
    std::lock_guard lock(recorder().mutex);
    return recorder().open;
}

std::vector<ShownAlert> alertsShown() {
    std::lock_guard lock(recorder().mutex);
    return recorder().shown;
}

std::vector<OpenedItem> workspaceOpened() {
    std::lock_guard lock(recorder().mutex);
    return recorder().opened;
}

}  // namespace platform::headless
