// The demo script run for real, as the administrator, against a bundle of its own: its
// display takes only clients with its cookie, no secret is ever on a command line, no
// session bus outlives it, and it stops with a clear message where going on would be unsafe:
// a root path that another user swaps for a link after the first check, a package port that
// somebody else already listens on.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/Sandbox.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Sandbox;

namespace {

constexpr uid_t kOtherUser = 61716;  // a second local account; no account has this uid
constexpr auto kDemoDeadline = 120s;

// A file of /proc may go with its process while it is read: what came is what there is.
std::string readWhole(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1u << 20);)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// Every process's command line and program, as anybody on the machine may read them.
std::vector<std::pair<pid_t, std::string>> commandLines() {
    std::vector<std::pair<pid_t, std::string>> lines;
    DIR* proc = ::opendir("/proc");
    if (!proc) return lines;
    while (dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::string line = readWhole("/proc/" + std::to_string(pid) + "/cmdline");
        for (char& c : line)
            if (c == '\0') c = ' ';
        if (!line.empty()) lines.emplace_back(pid, line);
    }
    ::closedir(proc);
    return lines;
}

// The demo's runs are marked in their environment, which whatever they start inherits: a
// bus of another test or of the machine beside it is not the demo's.
std::string demoMark() { return "LUMIDESK_DEMO_MARK=" + std::to_string(::getpid()); }

std::set<pid_t> busDaemonsOfTheDemo() {
    std::set<pid_t> pids;
    const std::string mark = demoMark();
    for (auto& [pid, line] : commandLines()) {
        if (line.find("dbus-daemon") == std::string::npos && line.find("at-spi-bus-launcher") == std::string::npos)
            continue;
        const std::string environment = readWhole("/proc/" + std::to_string(pid) + "/environ");
        for (size_t at = 0; at < environment.size();) {
            const size_t end = std::min(environment.find('\0', at), environment.size());
            if (environment.compare(at, end - at, mark) == 0) pids.insert(pid);
            at = end + 1;
        }
    }
    return pids;
}

// A build folder for the demo: the settings it reads (from a CMake cache) and the sim's
// programs; the bundle's own build folder, or one for a demo that stops before its window.
void writeCache(const std::string& build, const std::string& root, int port) {
    std::ofstream cache(build + "/CMakeCache.txt");
    cache << "LUMIDESK_SYSTEM_ROOT:STRING=" << root << "\n"
          << "LUMIDESK_PACKAGE_SIGNER:STRING=" << LUMIDESK_DEMO_SIGNER << "\n"
          << "LUMIDESK_DOWNLOAD_HOST:STRING=127.0.0.1:" << port << "\n";
}
std::string demoBuild(const std::string& folder, const std::string& root, int port) {
    fs::create_directories(folder);
    std::error_code ec;
    fs::create_directory_symlink(LUMIDESK_SIM_DIR, folder + "/sim", ec);
    writeCache(folder, root, port);
    return folder;
}

testsupport::ChildProcess runDemo(const std::string& build, std::map<std::string, std::string> env = {}) {
    env.emplace("DISPLAY", "");
    env.emplace("DBUS_SESSION_BUS_ADDRESS", "");
    const std::string mark = demoMark();
    env.emplace(mark.substr(0, mark.find('=')), mark.substr(mark.find('=') + 1));
    return testsupport::ChildProcess({"/bin/bash", LUMIDESK_SOURCE_DIR "/scripts/run-demo.sh", build}, env);
}

class DemoScript : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the demo lays out its root as the administrator: needs root (or a sudo password)";
    }
    Sandbox box_;
};

}  // namespace

TEST_F(DemoScript, ItsDisplayTakesOnlyCookieHoldersAndNoSecretIsOnACommandLine) {
    const std::string build = LUMIDESK_DEMO_DIR;
    writeCache(build, build + "/root", LUMIDESK_DEMO_PORT);
    // xauth as every call of the demo makes it, noted word for word.
    const std::string wrappers = box_.path() + "/wrappers";
    fs::create_directories(wrappers);
    Sandbox::writeFile(wrappers + "/xauth", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + wrappers +
                                                "/xauth-calls'\nexec /usr/bin/xauth \"$@\"\n");
    ::chmod((wrappers + "/xauth").c_str(), 0755);
    // The number a display of an earlier run had may be another server's by now.
    fs::remove(build + "/demo/display");

    testsupport::ChildProcess demo = runDemo(build, {{"PATH", wrappers + ":" + std::getenv("PATH")}});
    const std::regex cookieLike("(^| )[0-9a-fA-F]{32}( |$)");
    std::vector<std::string> exposed;
    bool displayChecked = false;
    int strangerStatus = -1;
    const auto end = std::chrono::steady_clock::now() + kDemoDeadline;
    while (demo.running() && std::chrono::steady_clock::now() < end) {
        for (auto& [pid, line] : commandLines())
            if (line.find("MIT-MAGIC-COOKIE-1 ") != std::string::npos || std::regex_search(line, cookieLike))
                exposed.push_back(line);
        const std::string display = readWhole(build + "/demo/display");
        if (!displayChecked && !display.empty() && display.back() == '\n') {
            // A client of the machine without the cookie.
            testsupport::ChildProcess stranger(
                {"/usr/bin/xdpyinfo", "-display", ":" + display.substr(0, display.size() - 1)},
                {{"XAUTHORITY", "/dev/null"}});
            if (stranger.waitForExit(20s)) strangerStatus = stranger.exitStatus();
            displayChecked = true;
        }
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(demo.waitForExit(1s)) << "the demo did not end in time\n" << demo.output();
    EXPECT_EQ(demo.exitStatus(), 0) << demo.output();
    EXPECT_NE(demo.output().find("demo: the downloader ended with status 0"), std::string::npos) << demo.output();

    ASSERT_TRUE(displayChecked) << demo.output();
    EXPECT_NE(strangerStatus, 0) << "a client without the cookie got onto the demo's display";
    EXPECT_TRUE(exposed.empty()) << "a secret on a command line: " << exposed.front();
    const std::string calls = readWhole(wrappers + "/xauth-calls");
    EXPECT_FALSE(calls.empty()) << "the demo no longer calls xauth";
    EXPECT_FALSE(std::regex_search(calls, std::regex("[0-9a-fA-F]{32}"))) << calls;

    // Nothing of the demo's session bus is left (what it was told to end gets a moment to
    // go); the product it started is stopped here.
    const auto outlived = [] {
        const std::set<pid_t> left = busDaemonsOfTheDemo();
        return left.empty() ? pid_t(0) : *left.begin();
    };
    for (int i = 0; i < 30 && outlived() != 0; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(outlived(), 0) << "a session bus outlived the demo";
    for (auto& [pid, line] : commandLines())
        if (line.rfind(build + "/root/Applications/Lumidesk.app", 0) == 0) ::kill(pid, SIGKILL);
}

// Between the user-side check and the administrator's layout (signing and packaging, and
// the time the user takes to type a password), another user puts a link where the root's
// folder was missing. The layout judges the path as root and removes the old root with its
// own walk: the folder the link leads to is left alone, and the demo stops.
TEST_F(DemoScript, ALinkSwappedInAfterTheCheckIsRefusedAndNothingBehindItIsRemoved) {
    // /var/tmp as it is: anybody may make folders and links in it, nobody may move another's.
    const std::string shared = box_.path() + "/var-tmp";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(box_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // A folder of the administrator's, which the other user would have removed.
    const std::string victim = box_.path() + "/administrators";
    Sandbox::writeFile(victim + "/root/precious", "kept\n");
    const std::string place = shared + "/lumidesk-demo-0";
    const std::string build = box_.path() + "/build";
    fs::create_directories(build + "/sim/bin");
    writeCache(build, place + "/root", testsupport::freeLoopbackPort());
    // The sim's programs, the packaging held until the other user has planted the link.
    for (auto& e : fs::directory_iterator(std::string(LUMIDESK_SIM_DIR) + "/bin"))
        if (e.path().filename() != "lumidesk-make-package")
            fs::create_symlink(e.path(), build + "/sim/bin/" + e.path().filename().string());
    // Where the other user notes it has planted, beside the way to the root.
    const std::string notes = box_.path() + "/notes";
    fs::create_directories(notes);
    ASSERT_EQ(::chmod(notes.c_str(), 0777), 0);
    const std::string packaging = notes + "/packaging", planted = notes + "/planted";
    Sandbox::writeFile(build + "/sim/bin/lumidesk-make-package",
                       "#!/bin/sh\n: > '" + packaging + "'\nfor i in $(seq 100); do [ -e '" + planted +
                           "' ] && break; sleep 0.1; done\nexec '" + LUMIDESK_SIM_DIR +
                           "/bin/lumidesk-make-package' \"$@\"\n");
    ::chmod((build + "/sim/bin/lumidesk-make-package").c_str(), 0755);

    // The other user waits for the packaging, which comes after the check, then plants.
    testsupport::ForkedChild planter([place, victim, packaging, planted] {
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) std::exit(1);
        for (int i = 0; i < 100000 && ::access(packaging.c_str(), F_OK) != 0; ++i) ::usleep(1000);
        (void)::symlink(victim.c_str(), place.c_str());
        (void)::close(::open(planted.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    });
    testsupport::ChildProcess demo = runDemo(build);
    ASSERT_TRUE(demo.waitForExit(kDemoDeadline)) << demo.output();
    planter.killGroup(SIGKILL);

    struct stat st {};
    ASSERT_EQ(::lstat(place.c_str(), &st), 0) << "the other user planted nothing\n" << demo.output();
    ASSERT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Sandbox::readFile(victim + "/root/precious"), "kept\n") << "removed through another user's link";
    EXPECT_NE(demo.exitStatus(), 0) << demo.output();
    EXPECT_NE(demo.output().find("is a symbolic link"), std::string::npos) << demo.output();
    EXPECT_NE(demo.output().find("demo: the simulated system root could not be laid out"), std::string::npos)
        << demo.output();
}

TEST_F(DemoScript, StopsWhenSomebodyElseListensOnItsPackagePort) {
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 8), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    const std::string build = demoBuild(box_.path() + "/build", box_.path() + "/build/root", port);

    testsupport::ChildProcess demo = runDemo(build);
    const bool ended = demo.waitForExit(kDemoDeadline);
    ::close(taken);
    ASSERT_TRUE(ended) << demo.output();
    EXPECT_NE(demo.exitStatus(), 0) << demo.output();
    EXPECT_NE(demo.output().find("demo: the package server could not listen on port " + std::to_string(port)),
              std::string::npos)
        << demo.output();
    EXPECT_EQ(demo.output().find("opening the window"), std::string::npos) << demo.output();
    EXPECT_EQ(demo.output().find("running under Xvfb"), std::string::npos) << demo.output();
}

namespace {

constexpr const char* kDemoPassword = "Demo-pass-7f3a9c";

bool run(const std::string& command) {
    testsupport::ChildProcess child({"/bin/sh", "-c", command});
    return child.waitForExit(30s) && child.exitStatus() == 0;
}

// An ordinary account that may act as the administrator with its password, through the
// real sudo; made for the test and removed with it. Its name is this process's: tests of
// other build folders on the machine make accounts of their own at the same time.
class DemoAsAnOrdinaryUser : public DemoScript {
protected:
    const std::string demoUser_ = "lumidesk-demo-" + std::to_string(::getpid());
    const std::string sudoersFile_ = "/etc/sudoers.d/" + demoUser_;
    void SetUp() override {
        DemoScript::SetUp();
        if (IsSkipped()) return;
        if (::access("/usr/bin/sudo", X_OK) != 0) GTEST_SKIP() << "needs sudo (scripts/setup.sh installs it)";
        run(std::string("userdel ") + demoUser_ + " 2>/dev/null");
        const std::string passwordFile = box_.path() + "/chpasswd";
        Sandbox::writeFile(passwordFile, std::string(demoUser_) + ":" + kDemoPassword + "\n");
        ASSERT_TRUE(run(std::string("useradd -M -N -d /nonexistent -s /bin/bash ") + demoUser_)) << "useradd";
        made_ = true;
        ASSERT_TRUE(run("chpasswd < '" + passwordFile + "'"));
        Sandbox::writeFile(sudoersFile_, std::string(demoUser_) + " ALL=(ALL) ALL\n");
        ::chmod(sudoersFile_.c_str(), 0440);
    }
    void TearDown() override {
        if (!made_) return;
        ::unlink(sudoersFile_.c_str());
        run(std::string("userdel -f ") + demoUser_);
    }
    bool made_ = false;
};

}  // namespace

// The whole demo as an ordinary user: sudo lays out the root with the password the demo
// was given, and the downloader gets it typed into its dialog and hands it to the real sudo
// through the askpass helper. Meanwhile neither the password nor the cookie is on any
// command line or in any process's environment.
TEST_F(DemoAsAnOrdinaryUser, PutsThePasswordOnNoCommandLineAndInstallsThroughTheRealSudo) {
    const std::string build = LUMIDESK_DEMO_DIR;
    writeCache(build, build + "/root", LUMIDESK_DEMO_PORT);
    // What the demo writes beside its bundle is the user's, its screenshots among it (the
    // build's own artifacts folder is the administrator's, or not there yet).
    fs::create_directories(build + "/demo");
    Sandbox::writeFile(build + "/.config", "");
    fs::remove(build + "/demo/display");
    ASSERT_TRUE(run(std::string("chown -R ") + demoUser_ + " '" + build + "/demo' '" + build + "/.config'"));
    const std::string answer = box_.path() + "/answer";
    Sandbox::writeFile(answer, std::string(kDemoPassword) + "\n");

    testsupport::ChildProcess demo(
        {"/bin/sh", "-c",
         std::string("exec su -s /bin/bash ") + demoUser_ + " -c 'bash " + LUMIDESK_SOURCE_DIR +
             "/scripts/run-demo.sh " + build + " --screenshots " + build + "/demo/screenshots' < '" + answer + "'"},
        {{"DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", ""}});
    std::vector<std::string> exposed;
    const auto end = std::chrono::steady_clock::now() + kDemoDeadline;
    while (demo.running() && std::chrono::steady_clock::now() < end) {
        for (auto& [pid, line] : commandLines()) {
            if (line.find(kDemoPassword) != std::string::npos) exposed.push_back("command line: " + line);
            if (readWhole("/proc/" + std::to_string(pid) + "/environ").find(kDemoPassword) != std::string::npos)
                exposed.push_back("environment of: " + line);
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(demo.waitForExit(1s)) << "the demo did not end in time\n" << demo.output();
    for (auto& [pid, line] : commandLines())
        if (line.rfind(build + "/root/Applications/Lumidesk.app", 0) == 0) ::kill(pid, SIGKILL);

    EXPECT_TRUE(exposed.empty()) << exposed.front();
    EXPECT_EQ(demo.exitStatus(), 0) << demo.output();
    EXPECT_NE(demo.output().find("demo: the demo Lumidesk program says: started"), std::string::npos) << demo.output();
    EXPECT_EQ(demo.output().find(kDemoPassword), std::string::npos) << demo.output();
    std::string log;
    for (auto& e : fs::directory_iterator(build + "/demo/home/Documents")) log += readWhole(e.path());
    EXPECT_NE(log.find("Install Lumidesk Success"), std::string::npos) << log;
    EXPECT_EQ(log.find(kDemoPassword), std::string::npos) << "the password is in the log";
}
