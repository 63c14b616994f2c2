#include "tests/flow/FlowFixture.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/Event.h"
#include "platform/MainThread.h"
#include "platform/ProgressIndicator.h"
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

namespace {

// The view change hook is a plain function: it reaches the running test through here.
struct ChangeLog {
    std::mutex mutex;
    int offMainThread = 0;
    CoreImageView* view = nullptr;
};
ChangeLog& changeLog() {
    static auto* log = new ChangeLog;
    return *log;
}

// Texts and bars are recorded whoever they are: the download screen's are made before
// the view holds them, so they are told apart when asked for.
struct RawChange {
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
    if (!platform::isMainThread()) ++log.offMainThread;
    CoreImageView* view = log.view;
    if (!view) return;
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

const char* const kScreenButtons[] = {"stop_button", "continue_button", "continueInsTall_button",
                                      "retryDownload_button"};

}  // namespace

void DownloadFlowTest::SetUp() {
    stderr_ = std::make_unique<testsupport::StderrCapture>();
    platform::headless::becomeMainThread();
    platform::headless::resetAuthorizationScript();
    CurlWrapper::SyncStop(0);

    // The downloader's own bundle in the sandbox, so that the channel file lies beside it.
    bundle_ = sandbox_.path() + "/LumideskDownloader.app";
    const std::string built = LUMIDESK_BUNDLE_DIR;
    fs::create_directories(bundle_ + "/Contents/MacOS");
    fs::create_symlink(built + "/Contents/Resources", bundle_ + "/Contents/Resources");
    fs::create_symlink(built + "/Contents/MacOS/WebStatistics", bundle_ + "/Contents/MacOS/WebStatistics");
    platform::Bundle::setMainExecutablePathForTesting(bundle_ + "/Contents/MacOS/LumideskDownloader");
    writeChannel("Lumidesk.pkg");
}

void DownloadFlowTest::TearDown() {
    // No worker may outlive the test; a server that is gone ends any transfer at once.
    bool ended = platform::headless::runUntil([] { return platform::Thread::liveCount() == 0; }, 30s);
    if (!ended && server_) {
        server_->stop();
        ended = platform::headless::runUntil([] { return platform::Thread::liveCount() == 0; }, 60s);
    }
    EXPECT_TRUE(ended) << "a worker outlived the test";
    if (server_) server_->stop();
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
    testsupport::Sandbox::writeFile(sandbox_.path() + "/soft/" + name, bytes);
}

void DownloadFlowTest::startServer(int64_t throttle) {
    fs::create_directories(sandbox_.path() + "/soft");
    server_ = std::make_unique<PackageServer>(sandbox_.path() + "/soft");
    if (throttle > 0) server_->setThrottle(throttle);
    ASSERT_TRUE(server_->start());
    setDownloadHost("127.0.0.1:" + std::to_string(server_->port()));
}

void DownloadFlowTest::writeChannel(const std::string& text) {
    testsupport::Sandbox::writeFile(sandbox_.path() + "/.config", text);
}

void DownloadFlowTest::setDownloadHost(const std::string& host) {
    platform::Settings s = platform::settings();  // keeps the sandbox's system root
    s.downloadHost = host;
    platform::setSettingsForTesting(s);
}

void DownloadFlowTest::openWindow() {
    auto& app = platform::Application::shared();
    ASSERT_TRUE(app.loadMainInterface());
    app.mainWindow()->makeKeyAndOrderFront();
    auto content = app.mainWindow()->contentView();
    ASSERT_TRUE(content);
    ASSERT_FALSE(content->subviews().empty());
    view_ = std::dynamic_pointer_cast<CoreImageView>(content->subviews().front());
    ASSERT_TRUE(view_) << "the content view's first subview is not the downloader view";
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

ImageButtonView* DownloadFlowTest::button(const std::string& name) const {
    return view_ ? view_->firstButtonNamed(name) : nullptr;
}

void DownloadFlowTest::click(const std::string& buttonName) {
    ImageButtonView* b = button(buttonName);
    ASSERT_NE(b, nullptr) << "no " << buttonName;
    ASSERT_FALSE(b->isHidden()) << buttonName << " is not shown, so it cannot be clicked";
    b->mouseDown(platform::Event{platform::EventType::LeftMouseDown, 1, {}});
    b->mouseUp(platform::Event{platform::EventType::LeftMouseUp, 1, {}});
}

bool DownloadFlowTest::isShown(const std::string& buttonName) const {
    ImageButtonView* b = button(buttonName);
    return b && !b->isHidden();
}

std::vector<std::string> DownloadFlowTest::shownButtons() const {
    std::vector<std::string> shown;
    for (const char* name : kScreenButtons)
        if (isShown(name)) shown.emplace_back(name);
    return shown;
}

std::string DownloadFlowTest::status() const {
    return view_ && view_->statusField() ? view_->statusField()->stringValue() : std::string();
}

bool DownloadFlowTest::waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    return platform::headless::runUntil(cond, deadline);
}

void DownloadFlowTest::turnOnce() {
    platform::headless::runUntil([] { return true; }, 0ms);
}

void DownloadFlowTest::refuseRightsOnce() {
    platform::headless::scriptNextCopyRights(-60006);  // the user cancels the password dialog
}

void DownloadFlowTest::waitForRightsRefused() {
    ASSERT_TRUE(waitUntil([&] { return status() == kRightsRefused && isShown("continueInsTall_button"); }))
        << "status: " << status();
    ASSERT_TRUE(waitUntil([] { return platform::Thread::liveCount() == 0; }));
}

std::vector<std::string> DownloadFlowTest::codesNow() const {
    std::vector<std::string> codes;
    for (const std::string& line : testsupport::statisticsLines(sandbox_.home()))
        if (line.rfind("14 ", 0) == 0) codes.push_back(line.substr(3));
    return codes;
}

std::vector<std::string> DownloadFlowTest::settledCodes(size_t n) {
    waitUntil([&] { return codesNow().size() >= n; }, testsupport::kProcessDeadline);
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

int64_t DownloadFlowTest::fileSize(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool DownloadFlowTest::hasLogLine(const std::string& log, const std::string& text) {
    return log.find("] " + text + "\n") != std::string::npos;
}

std::vector<std::vector<RecordedEvent>> DownloadFlowTest::runs() const {
    std::vector<std::vector<RecordedEvent>> result;
    if (!recorder_) return result;
    for (const RecordedEvent& e : recorder_->events()) {
        if (e.itype == 8) continue;  // stop events come from the main thread at any moment
        if (e.identifier == -1 || result.empty()) result.emplace_back();
        result.back().push_back(e);
    }
    return result;
}

UnwritableFolder::UnwritableFolder(std::string path) : path_(std::move(path)) {
    fs::create_directories(path_);
    if (::geteuid() != 0) {
        chmodded_ = ::chmod(path_.c_str(), 0555) == 0;
        if (!chmodded_) why_ = "cannot take the write permission away";
        return;
    }
    // Root writes through permissions; only the immutable flag stops it.
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    if (!immutable_) why_ = "this file system or these rights allow no immutable folder";
}

void UnwritableFolder::release() {
    if (chmodded_) ::chmod(path_.c_str(), 0755);
    if (immutable_) {
        int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) ::close(fd);
    }
    chmodded_ = immutable_ = false;
}

UnwritableFolder::~UnwritableFolder() { release(); }
