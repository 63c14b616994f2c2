/*
 * Lays out the downloader's bundle in a sandbox and drives its window the way a user would. The
 * constructor prepares the folders and the channel file; openWindow() then finds the view that
 * click() needs, while the queries return empty or zero values without one. Waits go through
 * runUntil with a deadline, and the workers count as finished once Thread::liveCount() is zero.
 */
#include "tests/support/Road.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/MainThread.h"
#include "platform/TextField.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/headless/Headless.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "transfer/CurlWrapper.h"
#include "view/CoreImageView.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace testsupport {

std::string Road::builtStatisticsTool() { return std::string(LUMIDESK_BUNDLE_DIR) + "/Contents/MacOS/WebStatistics"; }

Road::Road(Sandbox& sandbox, const std::string& statisticsTool) : place_(sandbox) {
    platform::headless::becomeMainThread();
    platform::headless::resetAuthorizationScript();
    CurlWrapper::SyncStop(0);

    // The downloader's own bundle in the sandbox, so that the channel file lies beside it.
    const std::string built = LUMIDESK_BUNDLE_DIR;
    fs::create_directories(place_.bundlePath() + "/Contents/MacOS");
    // symlink_status looks at the link itself, so one left in place counts as existing even if its
    // target is gone; create_symlink would throw on it.
    if (!fs::exists(fs::symlink_status(place_.bundlePath() + "/Contents/Resources")))
        fs::create_symlink(built + "/Contents/Resources", place_.bundlePath() + "/Contents/Resources");
    useStatisticsTool(statisticsTool);
    platform::Bundle::setMainExecutablePathForTesting(place_.bundlePath() + "/Contents/MacOS/LumideskDownloader");
    fs::create_directories(place_.packageFolder());
    writeChannel("Lumidesk.pkg");
}

Road::~Road() { expectNoWorkerLeft(); }

void Road::expectNoWorkerLeft() {
    // A server that is gone ends any transfer at once, so no worker outlives the road.
    if (!waitIdle(30s)) {
        // This records the failure without leaving the function, so the server is still stopped
        // and the worker gets up to 60 more seconds.
        ADD_FAILURE() << "a worker was still running at the end";
        place_.stopServer();
        waitIdle(60s);
    }
}

void Road::useStatisticsTool(const std::string& path) {
    const std::string link = place_.bundlePath() + "/Contents/MacOS/WebStatistics";
    std::error_code ec;
    fs::remove(link, ec);
    // An empty path leaves the bundle without the tool, since the old link is already removed.
    if (!path.empty()) fs::create_symlink(path, link);
}

void Road::writeChannel(const std::string& text) { Sandbox::writeFile(place_.path() + "/.config", text); }

// A failed ASSERT returns from this function only. The caller goes on, possibly with a null view_,
// which is why click() checks it again.
void Road::openWindow() {
    auto& app = platform::Application::shared();
    ASSERT_TRUE(app.loadMainInterface());
    app.mainWindow()->makeKeyAndOrderFront();
    auto content = app.mainWindow()->contentView();
    ASSERT_TRUE(content);
    ASSERT_FALSE(content->subviews().empty());
    view_ = std::dynamic_pointer_cast<CoreImageView>(content->subviews().front());
    ASSERT_TRUE(view_) << "the content view's first subview is not the downloader view";
}

void Road::click(const std::string& name) {
    ASSERT_TRUE(view_) << "no window to click " << name << " in";
    ASSERT_TRUE(testsupport::click(*view_, name)) << name << " is not shown, so it cannot be clicked";
}

bool Road::isShown(const std::string& name) const { return view_ && testsupport::isShown(*view_, name); }

Buttons Road::shownButtons() const { return view_ ? testsupport::shownButtons(*view_) : Buttons{}; }

std::string Road::status() const {
    return view_ && view_->statusField() ? view_->statusField()->stringValue() : std::string();
}

int64_t Road::counted() const { return view_ ? view_->iStartPos() : 0; }

bool Road::waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    return platform::headless::runUntil(cond, deadline);
}

bool Road::waitIdle(std::chrono::milliseconds deadline) {
    const bool idle = platform::headless::runUntil([] { return platform::Thread::liveCount() == 0; }, deadline);
    // A worker may have queued work for the main thread before it ended. Draining it here lets the
    // caller see its effects, and it happens after a timeout too.
    platform::mainthread::drainQueue();
    return idle;
}

bool Road::settleAt(const std::string& statusText, std::chrono::milliseconds deadline) {
    // The text is compared again after waitIdle, because the work drained there may change it: a
    // status that matched at first but was then replaced gives false.
    return waitUntil([&] { return platform::Thread::liveCount() == 0 && status() == statusText; }, deadline) &&
           waitIdle(1s) && status() == statusText;
}

int64_t Road::fileSize(const std::string& path) {
    // A missing file gives -1, which sets it apart from an empty one with 0.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string Road::log() const {
    std::fflush(nullptr);
    // Opening this path anew reads from the start without moving the offset standard error writes
    // at. It needs standard error to be a regular file, as OutputCapture makes it.
    return Sandbox::readFile("/proc/self/fd/2");
}

}  // namespace testsupport
