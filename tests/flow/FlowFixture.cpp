/*
 * Drives the downloader window for the flow tests and records what changes on it. openWindow
 * points a process-wide log at the view and installs onViewChanged, which appends each text or bar
 * change with its source; changes() later picks out one control's entries. The log is global
 * because the observer is a plain function, and its mutex is needed because a change may come off
 * the main thread, which TearDown reports as a failure. Transfer events take another path, through
 * the recorder, and runs() cuts them into worker runs. The waiting helpers sit on top and poll
 * status, buttons and live workers together.
 */
#include "tests/flow/FlowFixture.h"

#include <filesystem>

#include "platform/MainThread.h"
#include "platform/ProgressIndicator.h"
#include "platform/TextField.h"
#include "platform/Thread.h"
#include "platform/headless/Headless.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "view/CoreImageView.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The view change hook is a plain function: it reaches the running test through here.
struct ChangeLog {
    // Guards the fields below and the list in rawChanges() as well, which has no lock of its own.
    std::mutex mutex;
    int offMainThread = 0;
    // Not owned. While it is null, changes are still checked for their thread but none is
    // recorded.
    CoreImageView* view = nullptr;
};
ChangeLog& changeLog() {
    // Never freed, so a view that changes during static destruction still finds a live mutex.
    static auto* log = new ChangeLog;
    return *log;
}

// Texts and bars are recorded whoever they are: the download screen's are made before
// the view holds them, so they are told apart when asked for.
struct RawChange {
    // Compared by address only and never dereferenced, so an entry may outlive its view.
    const platform::View* source;
    ScreenChange change;
};
std::vector<RawChange>& rawChanges() {
    static auto* changes = new std::vector<RawChange>;
    return *changes;
}

void onViewChanged(platform::View& changed) {
    ChangeLog& log = changeLog();
    std::lock_guard lock(log.mutex);
    // Counted before the checks below, so an off-thread change to a view that is neither text nor
    // bar counts too.
    if (!platform::isMainThread()) ++log.offMainThread;
    CoreImageView* view = log.view;
    if (!view) return;
    // Each text field is filed as Status at first; changes() sets the real kind once it has
    // matched the source.
    ScreenChange change{ScreenChange::What::Status, {}, 0, view->iStartPos(), std::chrono::steady_clock::now()};
    if (auto* field = dynamic_cast<platform::TextField*>(&changed)) {
        change.text = field->stringValue();
    } else if (auto* bar = dynamic_cast<platform::ProgressIndicator*>(&changed)) {
        change.what = ScreenChange::What::Bar;
        change.value = bar->doubleValue();
    } else {
        return;
    }
    rawChanges().push_back({&changed, std::move(change)});
}

}  // namespace

void DownloadFlowTest::TearDown() {
    expectNoWorkerLeft();
    sandbox_.stopServer();
    // Null when the test ended before openWindow got this far.
    if (recorder_) recorder_->reset();
    {
        ChangeLog& log = changeLog();
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.offMainThread, 0) << "views were changed off the main thread";
        log.view = nullptr;
        rawChanges().clear();
        log.offMainThread = 0;
    }
    platform::setViewChangeObserver(nullptr);
    platform::headless::resetAuthorizationScript();
}

void DownloadFlowTest::servePackage(const std::string& bytes, const std::string& name) {
    package_ = bytes;
    Sandbox::writeFile(sandbox_.packageFolder() + "/" + name, bytes);
}

void DownloadFlowTest::openWindow() {
    Road::openWindow();
    // A fatal assertion in the base returns only from the base's function, so it has to be looked
    // for here.
    if (HasFatalFailure()) return;
    view_ = viewPointer();
    recorder_ = &EventRecorder::instance();  // observes after the view
    recorder_->reset();
    {
        ChangeLog& log = changeLog();
        std::lock_guard lock(log.mutex);
        log.view = view_.get();
        rawChanges().clear();
    }
    platform::setViewChangeObserver(onViewChanged);
}

void DownloadFlowTest::turnOnce() {
    platform::headless::runUntil([] { return true; }, 0ms);
}

void DownloadFlowTest::refuseRightsOnce() {
    platform::headless::scriptNextCopyRights(-60006);  // the user cancels the password dialog
}

void DownloadFlowTest::startThenStopPartWay() {
    click("start_button");
    // The package must be well over 100 000 bytes and throttled, or the download completes before
    // the stop.
    ASSERT_TRUE(waitUntil([&] { return view_->iStartPos() > 100 * 1000; }));
    click("stop_button");
    ASSERT_TRUE(waitUntil([&] { return status() == kStopped && platform::Thread::liveCount() == 0; })) << status();
}

void DownloadFlowTest::waitForRightsRefused() {
    ASSERT_TRUE(waitUntil([&] { return status() == kRightsRefused && isShown("continueInsTall_button"); }))
        << "status: " << status();
    ASSERT_TRUE(waitUntil([] { return platform::Thread::liveCount() == 0; }));
}

std::vector<std::string> DownloadFlowTest::codesNow() const {
    return statisticsCodes(statisticsLines(sandbox_.home()));
}

std::vector<std::string> DownloadFlowTest::settledCodes(size_t n) {
    // The result is ignored: with too few codes by the deadline the caller's comparison fails and
    // shows them. With n = 0 only the pause below remains, which is how a test shows that nothing
    // was sent.
    waitUntil([&] { return codesNow().size() >= n; }, kProcessDeadline);
    platform::headless::runFor(300ms);  // a stray report would have come by now
    return codesNow();
}

std::vector<ScreenChange> DownloadFlowTest::changes(ScreenChange::What what) const {
    const platform::View* source = nullptr;
    if (what == ScreenChange::What::Status) source = view_->statusField().get();
    if (what == ScreenChange::What::Speed) source = view_->speedField().get();
    if (what == ScreenChange::What::Bar) source = view_->progressIndicator().get();
    ChangeLog& log = changeLog();
    std::lock_guard lock(log.mutex);
    std::vector<ScreenChange> out;
    for (const auto& c : rawChanges()) {
        if (c.source != source) continue;
        out.push_back(c.change);
        out.back().what = what;
    }
    return out;
}

std::vector<std::string> DownloadFlowTest::statusTexts() const {
    std::vector<std::string> texts;
    std::string last;  // a new field starts empty
    for (const auto& c : changes(ScreenChange::What::Status)) {
        // Only neighbours are merged: A, A, B, A gives A, B, A. After forgetChanges the comparison
        // starts from empty again, so a text repeated then is listed anew.
        if (c.text != last) texts.push_back(c.text);
        last = c.text;
    }
    return texts;
}

void DownloadFlowTest::forgetChanges() {
    ChangeLog& log = changeLog();
    std::lock_guard lock(log.mutex);
    rawChanges().clear();
}

std::vector<std::vector<RecordedEvent>> DownloadFlowTest::runs() const {
    std::vector<std::vector<RecordedEvent>> result;
    if (!recorder_) return result;
    for (const RecordedEvent& e : recorder_->events()) {
        if (e.itype == 8) continue;  // stop events come from the main thread at any moment
        // An identifier of -1 opens a run; the second condition gives events ahead of any probe a
        // run to go into.
        if (e.identifier == -1 || result.empty()) result.emplace_back();
        result.back().push_back(e);
    }
    return result;
}
