#include "tests/e2e/E2eWorld.h"

#include "tests/support/LoopbackPort.h"
#include "tests/support/NginxConfig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

const std::string kTitle = "Lumidesk下载器";
const std::string kSimBin = LUMIDESK_SIM_BIN_DIR;
const std::string kE2eDir = LUMIDESK_E2E_DIR;

std::string executable() { return std::string(LUMIDESK_E2E_BUNDLE_DIR) + "/Contents/MacOS/LumideskDownloader"; }

// Runs a program to its end; its output, or a failure note.
bool runTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
    testsupport::ChildProcess p(argv);
    const bool ended = p.waitForExit(60s);
    // The output is handed over even after a timeout, so the caller's message can show how far the
    // tool got. The exit status counts only once the process has ended.
    if (output) *output = p.output();
    return ended && p.exitStatus() == 0;
}

// The ids (as wmctrl prints them) of the windows with exactly this title.
std::vector<std::string> windowsTitled(const testsupport::XServer& x, const std::string& title) {
    std::vector<std::string> ids;
    // wmctrl ends each row with the title, after the id, desktop and host, so comparing the row's
    // tail finds it. The id is the text before the first space, such as 0x01e00003.
    std::istringstream list(x.run({"/usr/bin/wmctrl", "-l"}));
    std::string line;
    while (std::getline(list, line))
        if (line.size() > title.size() && line.compare(line.size() - title.size(), title.size(), title) == 0)
            ids.push_back(line.substr(0, line.find(' ')));
    return ids;
}

// A final newline adds no empty entry, so "a\nb\n" gives two lines, but an empty line in the
// middle is kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

}  // namespace

World::World(testsupport::Sandbox& sandbox, std::string caseName) : sandbox_(sandbox), caseName_(std::move(caseName)) {
    home_ = sandbox_.home();
    artifacts_ = std::string(LUMIDESK_BUILD_DIR) + "/artifacts/e2e/" + caseName_;
    std::error_code ec;
    // Pictures of an earlier run under the same case name would otherwise mix with this run's,
    // whose numbering starts again at 01.
    fs::remove_all(artifacts_, ec);
    fs::create_directories(artifacts_);
    // The stand-in browser: notes what it was asked to open, opens nothing.
    const std::string browser = sandbox_.path() + "/browser";
    testsupport::Sandbox::writeFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + sandbox_.path() + "/opened'\n");
    // This sets the whole mode to 0755. Others need both read and execute, because launch() may
    // run the downloader as another user and a script's interpreter has to read it.
    fs::permissions(browser, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

World::~World() {
    // The product is found through its log in the home folder, so the sandbox, held here only by
    // reference, must outlive this object.
    stopProduct();
    app_.reset();
    if (server_) {
        server_->kill(SIGTERM);
        // SIGKILL is for a server that outlasts the deadline after SIGTERM. The second wait lets
        // the killed process end before its object goes.
        if (!server_->waitForExit(testsupport::kProcessDeadline)) server_->kill(SIGKILL);
        server_->waitForExit(testsupport::kProcessDeadline);
        server_.reset();
    }
}

std::string World::root() const { return kE2eDir + "/root"; }

void World::layOutRoot(const std::string& systemVersion, const std::string& driverPolicy,
                       const std::vector<std::string>& extra) {
    std::error_code ec;
    // The root is shared between cases, and a product installed by an earlier one would falsify
    // checks on whether this run installed anything.
    fs::remove_all(root(), ec);
    package(DriverLoads::AtInstallation);  // the signing material exists from here on
    std::vector<std::string> argv{
        kSimBin + "/lumidesk-make-root", root(), "--version", systemVersion, "--signing-dir", kE2eDir + "/signing"};
    // An empty policy leaves the option out, so the tool's own default applies; "no" is passed on
    // as --driver-loads no.
    if (!driverPolicy.empty()) argv.insert(argv.end(), {"--driver-loads", driverPolicy});
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string out;
    if (!runTool(argv, &out)) ADD_FAILURE() << "lumidesk-make-root failed: " << out;
}

std::string World::package(DriverLoads driver) {
    // The first call makes both variants, whichever is asked for, and later calls only return a
    // path. The lock covers the whole body, so a second thread waits until the first has finished
    // making them.
    static std::mutex once;
    static bool made = false;
    std::lock_guard lock(once);
    const std::string folder = kE2eDir + "/packages";
    // Both packages carry the same file name and the package server is given a whole folder, so
    // each variant needs a folder of its own.
    auto path = [&](DriverLoads d) {
        return folder + (d == DriverLoads::AtInstallation ? "/loads-yes" : "/loads-no") + "/Lumidesk.pkg";
    };
    if (!made) {
        const std::string signing = kE2eDir + "/signing";
        std::string out;
        // Signing material left by an earlier test process is used again; the packages themselves
        // are made anew in each process.
        if (!fs::exists(signing + "/signer.pem") &&
            !runTool({"/bin/sh", kSimBin + "/lumidesk-make-signing", signing, "--signer", LUMIDESK_E2E_SIGNER}, &out))
            ADD_FAILURE() << "lumidesk-make-signing failed: " << out;
        for (auto [d, loads] :
             {std::pair{DriverLoads::AtInstallation, "yes"}, std::pair{DriverLoads::OnlyOnRestart, "no"}}) {
            fs::create_directories(fs::path(path(d)).parent_path());
            std::string packageOut;
            if (!runTool({kSimBin + "/lumidesk-make-package", "--out", path(d), "--signing-dir", signing,
                          "--driver-loads", loads},
                         &packageOut))
                ADD_FAILURE() << "lumidesk-make-package failed: " << packageOut;
        }
        made = true;
    }
    return path(driver);
}

// The file lies outside the sandbox and nothing in this class removes it, so its text can outlast
// the run that wrote it.
void World::writeChannel(const std::string& text) {
    // Beside the bundle, where a copied downloader finds it.
    testsupport::Sandbox::writeFile(kE2eDir + "/.config", text);
}

bool World::startPackageServer(const std::string& packagePath, long long throttle) {
    // startServer() takes an accepting port as the sign that its server is up, so a stranger
    // already listening there would be mistaken for it.
    if (testsupport::loopbackPortAccepts(LUMIDESK_E2E_PORT)) {
        ADD_FAILURE() << "something already listens on the end-to-end port " << LUMIDESK_E2E_PORT;
        return false;
    }
    std::vector<std::string> argv{kSimBin + "/lumidesk-package-server", "--port", std::to_string(LUMIDESK_E2E_PORT),
                                  "--dir", fs::path(packagePath).parent_path().string()};
    if (throttle > 0) argv.insert(argv.end(), {"--throttle", std::to_string(throttle)});
    return startServer(argv);
}

bool World::startServer(const std::vector<std::string>& argv) {
    // A connection the server side closed first (a dropped download) keeps the port
    // from being bound again while it waits out TIME_WAIT on some network stacks, even
    // with SO_REUSEADDR: try again until that has passed.
    const auto end = std::chrono::steady_clock::now() + 90s;
    // Holds the output of the latest failed attempt, saved before its process object is dropped,
    // for the message after the last try.
    std::string failures;
    while (std::chrono::steady_clock::now() < end) {
        server_ = std::make_unique<testsupport::ChildProcess>(argv);
        // The wait ends when the port accepts or the process dies, so a failed bind does not use
        // up the deadline. Checking running() again tells the two apart.
        if (testsupport::waitFor(
                [&] { return testsupport::loopbackPortAccepts(LUMIDESK_E2E_PORT) || !server_->running(); },
                testsupport::kProcessDeadline) &&
            server_->running())
            return true;
        failures = server_->output();
        server_.reset();
        // A condition that never holds turns waitFor() into a plain pause. A server that exits at
        // once is therefore tried about once a second until the 90 seconds are over.
        testsupport::waitFor([] { return false; }, 1s);
    }
    ADD_FAILURE() << "the server did not come up: " << failures;
    return false;
}

bool World::startNginx(const std::string& packagePath) {
    if (testsupport::loopbackPortAccepts(LUMIDESK_E2E_PORT)) {
        ADD_FAILURE() << "something already listens on the end-to-end port " << LUMIDESK_E2E_PORT;
        return false;
    }
    serverDir_ = sandbox_.path() + "/nginx";
    const std::string& w = serverDir_;
    fs::create_directories(w + "/www/soft");
    // copy_file throws when the target exists, so nginx can be set up only once per sandbox.
    fs::copy_file(packagePath, w + "/www/soft/Lumidesk.pkg");
    testsupport::Sandbox::writeFile(w + "/nginx.conf", testsupport::nginxConfig(w, LUMIDESK_E2E_PORT, w + "/www"));
    // "daemon off;" keeps nginx in the foreground. Otherwise the started process would fork and
    // exit, startServer() would take that for a failure, and the destructor's SIGTERM would miss
    // the real server.
    return startServer(
        {"/usr/sbin/nginx", "-e", w + "/error.log", "-p", w, "-c", w + "/nginx.conf", "-g", "daemon off;"});
}

std::string World::serverLog() const {
    std::string log = server_ ? server_->output() : std::string();
    // nginx records requests in a file rather than on its output. serverDir_ is set only by
    // startNginx(), so with the package server the output alone is returned.
    if (!serverDir_.empty()) log += testsupport::Sandbox::readFile(serverDir_ + "/access.log");
    return log;
}

bool World::launch(int unprivilegedUid) {
    if (!x_.ok()) {
        ADD_FAILURE() << "no X server: " << x_.failure();
        return false;
    }
    std::vector<std::string> argv{executable()};
    // A negative uid keeps the test's own user. Switching needs the right to change owners and
    // user ids, which in practice means running as root.
    if (unprivilegedUid >= 0) {
        // Its home is its own; the folders above it only need to let it through.
        fs::permissions(sandbox_.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
        // lchown changes a symbolic link itself and not its target, so nothing outside the home
        // changes hands.
        for (auto& e : fs::recursive_directory_iterator(home_)) {
            if (lchown(e.path().c_str(), static_cast<uid_t>(unprivilegedUid), static_cast<gid_t>(unprivilegedUid)) != 0)
                ADD_FAILURE() << "cannot hand over " << e.path();
        }
        // The iteration yields what is inside the home but not the home itself, which the
        // downloader must also own to create folders in it.
        if (chown(home_.c_str(), static_cast<uid_t>(unprivilegedUid), static_cast<gid_t>(unprivilegedUid)) != 0)
            ADD_FAILURE() << "cannot hand over " << home_;
        const std::string id = std::to_string(unprivilegedUid);
        // setpriv replaces itself with the downloader, so the child's pid, signals and exit status
        // are the downloader's own. Clearing the groups drops those inherited from the test's
        // user.
        argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--", executable()};
    }
    // HOME directs logs, downloads and statistics into the sandbox, and the xcb platform makes Qt
    // open a real window on the test's X server.
    app_ = std::make_unique<testsupport::ChildProcess>(
        argv, std::map<std::string, std::string>{{"DISPLAY", x_.display()},
                                                 {"HOME", home_},
                                                 {"QT_QPA_PLATFORM", "xcb"},
                                                 {"BROWSER", sandbox_.path() + "/browser"}});
    // Dialogs carry the same title, so the main window has to be identified here, before any
    // dialog can be open.
    mainWindow_ = x_.waitForWindow(kTitle);
    if (mainWindow_.empty()) {
        ADD_FAILURE() << "no window\n" << diagnostics();
        return false;
    }
    // Launching has finished once the launch's log file is there, or the line saying why
    // there is none.
    if (!testsupport::waitFor([&] { return !launchLogPath().empty() || withoutLogFile(); },
                              testsupport::kProcessDeadline)) {
        ADD_FAILURE() << "no launch log\n" << diagnostics();
        return false;
    }
    // The first paint: a window that is mapped but not yet drawn would take no click.
    testsupport::waitFor([] { return false; }, 500ms);
    return true;
}

// The caller owns the returned process. app_ and mainWindow_ stay with the first one, so a titled
// window opened by the second would be listed by dialogs().
std::unique_ptr<testsupport::ChildProcess> World::launchAgain() const {
    return std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{executable()},
        std::map<std::string, std::string>{{"DISPLAY", x_.display()},
                                           {"HOME", home_},
                                           {"QT_QPA_PLATFORM", "xcb"},
                                           {"BROWSER", sandbox_.path() + "/browser"}});
}

void World::minimizeMainWindow() { x_.run({"/usr/bin/xdotool", "windowminimize", "--sync", mainWindow_}); }

bool World::mainWindowInFront() const {
    const std::string visible = x_.run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", kTitle});
    const std::string active = x_.run({"/usr/bin/xdotool", "getactivewindow"});
    // The stored id is hexadecimal while xdotool prints decimal, so both are compared as numbers:
    // 0x01e00003 matches 31457283. std::stoul throws on an empty id, so launch() must have
    // succeeded first.
    const unsigned long id = std::stoul(mainWindow_, nullptr, 16);
    auto holds = [&](const std::string& list) {
        for (const auto& line : lines(list))
            if (!line.empty() && std::strtoul(line.c_str(), nullptr, 10) == id) return true;
        return false;
    };
    return holds(visible) && holds(active);
}

void World::click(Point p) {
    x_.run({"/usr/bin/xdotool", "mousemove", "--window", mainWindow_, std::to_string(p.x), std::to_string(p.y), "click",
            "1"});
}

bool World::clickStart() {
    // A click that came before the window took input is lost without a trace; the place
    // of the start button is empty on the download screen, so a second click is harmless.
    // Under a sanitizer on a loaded machine the window can take seconds to take input.
    const auto end = std::chrono::steady_clock::now() + testsupport::kWindowDeadline;
    while (std::chrono::steady_clock::now() < end) {
        click(kStartButton);
        // The log decides whether a click counted. Each click gets ten seconds, and time is
        // checked only before a click, so the loop can end somewhat after its deadline.
        if (waitForLog("start_button has been clicked", 10s)) return true;
    }
    ADD_FAILURE() << "the start button took no click\n" << diagnostics();
    return false;
}

std::vector<std::string> World::dialogs() const {
    std::vector<std::string> out;
    // The title is shared, so only the id sets a dialog apart from the main window. Before
    // launch() the stored id is empty and every window with the title would count.
    for (auto& id : windowsTitled(x_, kTitle))
        if (id != mainWindow_) out.push_back(id);
    return out;
}

std::string World::waitForDialog(std::chrono::milliseconds deadline, const std::string& except) const {
    std::string id;
    testsupport::waitFor(
        [&] {
            // An answered dialog can still be listed while it closes, and naming it in except
            // keeps it from being taken for the new one. If several others are open, the last
            // listed wins.
            for (auto& d : dialogs())
                if (d != except) id = d;
            return !id.empty();
        },
        deadline);
    // Mapped is not yet drawn: give it a moment before looking at it or typing into it.
    if (!id.empty()) testsupport::waitFor([] { return false; }, 500ms);
    return id;
}

// Also true at once when no dialog has appeared yet, so a caller first waits for the dialog and
// then for its end.
bool World::waitForNoDialog(std::chrono::milliseconds deadline) const {
    return testsupport::waitFor([&] { return dialogs().empty(); }, deadline);
}

bool World::clickFromLowerRight(const std::string& window, int fromRight, int fromBottom) {
    // Stays -1 when the window is gone and xdotool prints no geometry, so the size check below
    // refuses the click.
    int width = -1, height = -1;
    std::istringstream geometry(x_.run({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window}));
    std::string line;
    while (std::getline(geometry, line)) {
        if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
    }
    // For a 400 by 150 dialog, offsets of 51 and 23 click at 349, 127. A window no larger than the
    // offsets is refused, as the point would fall on or beyond its edge.
    if (width <= fromRight || height <= fromBottom) return false;
    x_.run({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(width - fromRight),
            std::to_string(height - fromBottom), "click", "1"});
    return true;
}

void World::pressKey(const std::string& window, const std::string& key) {
    // The key goes to whichever window has the focus, so --sync waits for the activation to take
    // effect before it is sent.
    x_.run({"/usr/bin/xdotool", "windowactivate", "--sync", window});
    x_.run({"/usr/bin/xdotool", "key", "--clearmodifiers", key});
}

void World::type(const std::string& window, const std::string& text) {
    x_.run({"/usr/bin/xdotool", "windowactivate", "--sync", window});
    x_.run({"/usr/bin/xdotool", "type", "--delay", "20", text});
}

// -i makes wmctrl take an id, since the title would also match dialogs. -c asks the window to
// close, so the downloader can still shut down in its own way.
void World::closeMainWindow() { x_.run({"/usr/bin/wmctrl", "-i", "-c", mainWindow_}); }

bool World::mainWindowListed() const {
    const auto windows = windowsTitled(x_, kTitle);
    return std::find(windows.begin(), windows.end(), mainWindow_) != windows.end();
}

void World::terminate() {
    if (app_) app_->kill(SIGTERM);
}

void World::screenshot(const std::string& step) {
    char prefix[16];
    // The counter is shared with windowShot(), so both kinds of picture sort in the order they
    // were taken. Sixteen bytes hold any int with the dash and the terminator.
    std::snprintf(prefix, sizeof prefix, "%02d-", ++shots_);
    if (!x_.screenshot(artifacts_ + "/" + prefix + step + ".png")) ADD_FAILURE() << "no screenshot of " << step;
}

std::string World::windowShot(const std::string& step) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d-", ++shots_);
    const std::string path = artifacts_ + "/" + prefix + step + ".png";
    x_.run({"/usr/bin/import", "-window", mainWindow_, path});
    if (!fs::exists(path)) {
        ADD_FAILURE() << "no picture of the window at " << step;
        return {};
    }
    return path;
}

std::string World::pixelAt(const std::string& png, int x, int y) const {
    // For 10, 20 the format becomes %[pixel:p{10,20}], and info:- prints only that text. Trailing
    // line ends are cut so the result compares directly with a colour string.
    std::string out = x_.run({"/usr/bin/convert", png, "-format",
                              "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:-"});
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

bool World::waitForExit(std::chrono::milliseconds deadline) { return app_ && app_->waitForExit(deadline); }
int World::exitStatus() const { return app_ ? app_->exitStatus() : -1; }
bool World::running() { return app_ && app_->running(); }

std::string World::launchLogPath() const {
    std::error_code ec;
    // With an error code, a missing folder gives an empty iteration instead of an exception, which
    // matters because launch() polls before the downloader may have made it.
    for (auto& e : fs::directory_iterator(home_ + "/Documents", ec)) {
        const std::string name = e.path().filename().string();
        // Prefix and suffix take four characters each, so more than eight means something stands
        // between them: "LOG-1.txt" passes, "LOG-.txt" does not.
        if (name.rfind("LOG-", 0) == 0 && name.size() > 8 && name.compare(name.size() - 4, 4, ".txt") == 0)
            return e.path().string();
    }
    return {};
}

std::string World::launchLog() const {
    const std::string path = launchLogPath();
    // withoutLogFile() is true only when app_ exists, so reading its output needs no check of its
    // own.
    if (path.empty()) return withoutLogFile() ? app_->output() : std::string();
    return testsupport::Sandbox::readFile(path);
}

bool World::withoutLogFile() const {
    return app_ && app_->output().find("] Log file could not be made: ") != std::string::npos;
}

bool World::waitForLog(const std::string& text, std::chrono::milliseconds deadline) const {
    return testsupport::waitFor([&] { return launchLog().find(text) != std::string::npos; }, deadline);
}

size_t World::countInLog(const std::string& text) const {
    const std::string log = launchLog();
    size_t n = 0;
    // The search moves on by the text's length, so matches do not overlap, and an empty text would
    // never finish.
    for (size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + text.size())) ++n;
    return n;
}

std::vector<std::string> World::statistics() const { return testsupport::statisticsLines(home_); }

std::vector<std::string> World::settledStatistics(size_t eventCount, size_t submitCount) const {
    // A timeout is not reported here: the record is returned as it stands and the caller's
    // comparison shows what is missing. At least, not exactly, keeps surplus entries from using up
    // the deadline.
    testsupport::waitFor(
        [&] {
            const auto now = statistics();
            return testsupport::statisticsCodes(now).size() >= eventCount &&
                   testsupport::statisticsSubmits(now) >= submitCount;
        },
        testsupport::kProcessDeadline);
    settle();  // a stray report would show by now
    return statistics();
}

bool World::waitForStatistic(const std::string& code, std::chrono::milliseconds deadline) const {
    // A submit is recorded as the bare line "13" and an event as "14" with its code, so "814" is
    // looked for as "14 814".
    const std::string line = code == "13" ? code : "14 " + code;
    return testsupport::waitFor(
        [&] {
            for (auto& l : statistics())
                if (l == line) return true;
            return false;
        },
        deadline);
}

std::string World::productLog() const { return testsupport::Sandbox::readFile(home_ + "/Library/Logs/Lumidesk.log"); }

int World::waitForProduct(std::chrono::milliseconds deadline) const {
    int pid = -1;
    testsupport::waitFor(
        [&] {
            // Going through all lines without stopping makes the last matching start win, so a
            // restarted product is reported by its newest pid.
            for (auto& l : lines(productLog())) {
                // "started <pid> <executable>", the executable inside this run's root
                if (l.rfind("started ", 0) != 0) continue;
                // Skips the eight characters of "started ". Reading the rest of the line as the
                // program keeps paths with spaces whole, and the prefix check ignores products
                // started from another root.
                std::istringstream in(l.substr(8));
                std::string program;
                int p = -1;
                if (in >> p && std::getline(in >> std::ws, program) &&
                    program.rfind(root() + "/Applications/Lumidesk.app/", 0) == 0)
                    pid = p;
            }
            return pid > 0;
        },
        deadline);
    return pid;
}

void World::stopProduct() {
    // The launched product runs in a session of its own: stop it by the pid it reported.
    for (auto& l : lines(productLog())) {
        if (l.rfind("started ", 0) != 0) continue;
        const int pid = std::atoi(l.c_str() + 8);
        // A pid of 0 or below would make kill() signal a whole process group or more. A pid
        // already logged as stopped may belong to another process by now. The newline keeps
        // "stopped 12" from matching "stopped 123".
        if (pid <= 0 || productLog().find("stopped " + std::to_string(pid) + "\n") != std::string::npos) continue;
        ::kill(pid, SIGTERM);
        // The product need not be a child of this process, so its end is read from its log instead
        // of waited for. SIGKILL follows only if no such line appears in time.
        if (!testsupport::waitFor(
                [&] { return productLog().find("stopped " + std::to_string(pid) + "\n") != std::string::npos; },
                testsupport::kProcessDeadline))
            ::kill(pid, SIGKILL);
    }
}

std::string World::openedAddresses() const { return testsupport::Sandbox::readFile(sandbox_.path() + "/opened"); }

std::string World::diagnostics() const {
    std::ostringstream out;
    out << "--- downloader output\n"
        << (app_ ? app_->output() : "") << "\n--- launch log\n"
        << launchLog() << "\n--- statistics\n";
    for (auto& l : statistics()) out << l << "\n";
    out << "--- windows\n" << x_.run({"/usr/bin/wmctrl", "-l"}) << "--- server\n" << serverLog();
    return out.str();
}

long long World::fileSize(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<long long>(size);
}

// A package of 1,000,000 bytes gets 250,000 a second. One of 8,000 gets the floor of 4096 and
// takes about two seconds. An unreadable file, with size -1, also gets the floor, so the result is
// always a usable throttle.
long long World::slowThrottle(const std::string& package) { return std::max(4096LL, fileSize(package) / 4); }

bool sameContents(const std::string& a, const std::string& b) {
    // Two missing files count as different, so a comparison cannot pass because nothing was
    // written.
    return fs::exists(a) && fs::exists(b) && testsupport::Sandbox::readFile(a) == testsupport::Sandbox::readFile(b);
}

}  // namespace e2e

namespace e2e {

void expectProductLaunched(World& world, const std::string& servedPackage) {
    // A failed ASSERT leaves only this function; the calling test goes on with its next statement.
    ASSERT_TRUE(world.waitForExit(90s)) << world.diagnostics();
    EXPECT_EQ(world.exitStatus(), 0) << world.diagnostics();
    const int product = world.waitForProduct(testsupport::kProcessDeadline);
    ASSERT_GT(product, 0) << world.productLog();
    // Signal 0 delivers nothing and only asks whether the process exists. The product keeps
    // running after this check until the World's destructor stops it.
    EXPECT_EQ(::kill(product, 0), 0) << "the launched product is not running";
    EXPECT_TRUE(fs::is_regular_file(world.root() + "/Applications/Lumidesk.app/Contents/MacOS/Lumidesk"));
    EXPECT_TRUE(sameContents(world.packageFile(), servedPackage)) << "the package differs from the served one";
    EXPECT_FALSE(fs::exists(world.temporaryFile()));
    // The submit is the last thing the downloader starts; it may land after the exit.
    EXPECT_TRUE(world.waitForStatistic("13", testsupport::kProcessDeadline));
}

void expectRecord(const World& world, const std::vector<std::string>& events) {
    // Waits for one submit besides the events, then compares the codes as a whole, so a missing,
    // surplus or reordered event fails.
    const auto statistics = world.settledStatistics(events.size(), 1);
    EXPECT_EQ(testsupport::statisticsCodes(statistics), events);
    EXPECT_EQ(testsupport::statisticsSubmits(statistics), 1u);
}

void settle() {
    testsupport::waitFor([] { return false; }, 300ms);
}

}  // namespace e2e
