#include "tests/support/Road.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/Event.h"
#include "platform/MainThread.h"
#include "platform/Settings.h"
#include "platform/TextField.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/headless/Headless.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "transfer/CurlWrapper.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace testsupport {
namespace {
const char* const kScreenButtons[] = {"stop_button", "continue_button", "continueInsTall_button",
                                      "retryDownload_button"};
}

std::string Road::builtStatisticsTool() { return std::string(LUMIDESK_BUNDLE_DIR) + "/Contents/MacOS/WebStatistics"; }

Road::Road(const testsupport::Sandbox& sandbox, const std::string& statisticsTool)
    : sandboxPath_(sandbox.path()), home_(sandbox.home()) {
    platform::headless::becomeMainThread();
    platform::headless::resetAuthorizationScript();
    CurlWrapper::SyncStop(0);

    // The downloader's own bundle in the sandbox, so that the channel file lies beside it.
    const std::string bundle = sandboxPath_ + "/LumideskDownloader.app";
    const std::string built = LUMIDESK_BUNDLE_DIR;
    fs::create_directories(bundle + "/Contents/MacOS");
    if (!fs::exists(fs::symlink_status(bundle + "/Contents/Resources")))
        fs::create_symlink(built + "/Contents/Resources", bundle + "/Contents/Resources");
    if (!statisticsTool.empty() && !fs::exists(fs::symlink_status(bundle + "/Contents/MacOS/WebStatistics")))
        fs::create_symlink(statisticsTool, bundle + "/Contents/MacOS/WebStatistics");
    platform::Bundle::setMainExecutablePathForTesting(bundle + "/Contents/MacOS/LumideskDownloader");
    fs::create_directories(sandboxPath_ + "/soft");
    writeChannel("Lumidesk.pkg");
}

Road::~Road() {
    // A server that is gone ends any transfer at once, so no worker outlives the road.
    if (!waitIdle(30s)) {
        ADD_FAILURE() << "a worker was still running at the end";
        stopServer();
        waitIdle(60s);
    }
    stopServer();
}

void Road::writeChannel(const std::string& text) { testsupport::Sandbox::writeFile(sandboxPath_ + "/.config", text); }

void Road::setDownloadHost(const std::string& hostAndPort) {
    platform::Settings s = platform::settings();  // keeps the sandbox's system root
    s.downloadHost = hostAndPort;
    platform::setSettingsForTesting(s);
}

void Road::startServer(PackageFault fault, int64_t throttle) {
    stopServer();
    server_ = std::make_unique<PackageServer>(sandboxPath_ + "/soft");
    server_->setDefaultFault(fault);
    if (throttle > 0) server_->setThrottle(throttle);
    // The old port may linger a while after its server stopped, or serve as another
    // process's own end of a connection meanwhile: try again until it is free.
    const bool started = testsupport::waitFor(
        [&] {
            if (server_->start(port_)) return true;
            server_ = std::make_unique<PackageServer>(sandboxPath_ + "/soft");
            server_->setDefaultFault(fault);
            if (throttle > 0) server_->setThrottle(throttle);
            return false;
        },
        testsupport::kProcessDeadline, 20ms);
    ASSERT_TRUE(started) << "the package server did not start on port " << port_;
    if (port_ == 0) {
        port_ = server_->port();
        setDownloadHost("127.0.0.1:" + std::to_string(port_));
    }
}

void Road::stopServer() {
    if (!server_) return;
    server_->stop();
    for (auto& r : server_->requests()) earlierRequests_.push_back(r);
    server_.reset();
}

std::vector<RecordedRequest> Road::requests() const {
    std::vector<RecordedRequest> all = earlierRequests_;
    if (server_)
        for (auto& r : server_->requests()) all.push_back(r);
    return all;
}

std::vector<RecordedRequest> Road::gets() const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
        if (r.method == "GET") out.push_back(r);
    return out;
}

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
    ImageButtonView* b = view_ ? view_->firstButtonNamed(name) : nullptr;
    ASSERT_NE(b, nullptr) << "no " << name;
    ASSERT_FALSE(b->isHidden()) << name << " is not shown, so it cannot be clicked";
    b->mouseDown(platform::Event{platform::EventType::LeftMouseDown, 1, {}});
    b->mouseUp(platform::Event{platform::EventType::LeftMouseUp, 1, {}});
}

bool Road::isShown(const std::string& name) const {
    ImageButtonView* b = view_ ? view_->firstButtonNamed(name) : nullptr;
    return b && !b->isHidden();
}

Buttons Road::shownButtons() const {
    Buttons shown;
    for (const char* name : kScreenButtons)
        if (isShown(name)) shown.emplace_back(name);
    return shown;
}

std::string Road::status() const {
    return view_ && view_->statusField() ? view_->statusField()->stringValue() : std::string();
}

int64_t Road::counted() const { return view_ ? view_->iStartPos() : 0; }

bool Road::waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    return platform::headless::runUntil(cond, deadline);
}

bool Road::waitIdle(std::chrono::milliseconds deadline) {
    const bool idle = platform::headless::runUntil([] { return platform::Thread::liveCount() == 0; }, deadline);
    platform::mainthread::drainQueue();
    return idle;
}

bool Road::settleAt(const std::string& statusText, std::chrono::milliseconds deadline) {
    return waitUntil([&] { return platform::Thread::liveCount() == 0 && status() == statusText; }, deadline) &&
           waitIdle(1s) && status() == statusText;
}

int64_t Road::fileSize(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string Road::log() const {
    std::fflush(nullptr);
    return testsupport::Sandbox::readFile("/proc/self/fd/2");
}

}  // namespace testsupport
