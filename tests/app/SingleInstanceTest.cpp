// One downloader per user, with the real bundle as separate processes (offscreen): a
// later start only brings the running window forward, and a killed downloader's lock
// does not outlive it; a stalled or hostile socket, a foreign folder and idle
// connections hold nobody.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::Sandbox;

namespace {
const char* const kSecondStartLine = "] The downloader is already running: its window was brought to the front\n";
const char* const kBroughtForwardLine = "] Another start of the downloader: window brought to the front\n";

// The folder of the per-user guard: its lock and its socket.
std::string guardFolder(const std::string& home) {
    return home + "/Library/Application Support/com.corvane.LumideskDownloader";
}

template <class Base = ::testing::Test>
class SingleInstanceBase : public Base {
protected:
    std::unique_ptr<ChildProcess> start() {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{std::string(LUMIDESK_BUNDLE_DIR) + "/Contents/MacOS/LumideskDownloader"},
            std::map<std::string, std::string>{{"HOME", home()}, {"QT_QPA_PLATFORM", "offscreen"}});
    }
    virtual std::string home() const { return sandbox.home(); }
    std::vector<std::string> logFiles() const {
        std::vector<std::string> logs;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(home() + "/Documents", ec))
            logs.push_back(e.path().string());
        return logs;
    }
    // The running downloader's log holds the line (its log file exists once it has launched).
    bool waitForLogLine(const std::string& line) const {
        return testsupport::waitFor(
            [&] {
                for (const auto& log : logFiles())
                    if (Sandbox::readFile(log).find(line) != std::string::npos) return true;
                return false;
            },
            15s);
    }
    // Whether a process holds the per-user guard (a lock we cannot take ourselves).
    bool guardHeld() const {
        const std::string lock = guardFolder(home()) + "/instance.lock";
        int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }
    bool waitUntilLaunched() const {
        return testsupport::waitFor([&] { return !logFiles().empty(); }, 15s);
    }
    Sandbox sandbox;
};
using SingleInstanceTest = SingleInstanceBase<>;

// A home at any depth: past about a hundred bytes its socket's path no longer fits a
// socket address.
struct HomeCase {
    const char* name;
    size_t depth;  // bytes of folders below the sandbox's home
};
void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.name; }

class ALaterStart : public SingleInstanceBase<::testing::TestWithParam<HomeCase>> {
protected:
    std::string home() const override {
        std::string h = sandbox.home();
        while (h.size() < sandbox.home().size() + GetParam().depth) h += "/deeper-and-deeper";
        return h;
    }
};
}  // namespace

TEST_P(ALaterStart, BringsTheRunningWindowForwardAndEndsWithStatusZero) {
    auto first = start();
    ASSERT_TRUE(waitUntilLaunched()) << first->output();

    auto second = start();
    ASSERT_TRUE(second->waitForExit(15s)) << second->output();
    EXPECT_EQ(second->exitStatus(), 0);
    EXPECT_NE(second->output().find(kSecondStartLine), std::string::npos) << second->output();
    EXPECT_TRUE(waitForLogLine(kBroughtForwardLine)) << first->output();
    EXPECT_EQ(logFiles().size(), 1u) << "the later start made a log file of its own";
    EXPECT_TRUE(first->running());
    EXPECT_TRUE(testsupport::statisticsLines(home()).empty());

    // Outside an installation SIGTERM is the application's quit.
    first->kill(SIGTERM);
    ASSERT_TRUE(first->waitForExit(15s)) << first->output();
    EXPECT_EQ(first->exitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(Homes, ALaterStart,
                         ::testing::Values(HomeCase{"Shallow", 0}, HomeCase{"DeeperThanASocketAddressHolds", 120}),
                         testsupport::caseName);

TEST_F(SingleInstanceTest, AKilledDownloaderDoesNotBlockTheNextStart) {
    auto killed = start();
    ASSERT_TRUE(waitUntilLaunched()) << killed->output();
    killed->kill(SIGKILL);
    ASSERT_TRUE(killed->waitForExit(10s));
    EXPECT_EQ(killed->exitStatus(), 128 + SIGKILL);
    EXPECT_FALSE(guardHeld()) << "the system did not release the killed one's lock";

    auto next = start();
    ASSERT_TRUE(testsupport::waitFor([&] { return guardHeld(); }, 15s)) << next->output();
    // The next one runs and holds the guard: a start after it is the later one.
    auto later = start();
    ASSERT_TRUE(later->waitForExit(20s)) << later->output();
    EXPECT_EQ(later->exitStatus(), 0);
    EXPECT_NE(later->output().find(kSecondStartLine), std::string::npos) << later->output() << next->output();
    EXPECT_TRUE(waitForLogLine(kBroughtForwardLine)) << next->output();
    EXPECT_TRUE(next->running()) << next->output();
}

namespace {
const char* const kNoAnswerLine = "] The downloader is already running but did not answer\n";

// What a later start meets in the folder when another process holds the lock: that
// process's socket, which answers in its own way, or something that is no socket of ours.
enum class Peer { AcceptsNothing, NeverReads, ClosesAtOnce, SocketOfSomebodyElse, NotASocket };

struct StalledCase {
    const char* name;
    Peer peer;
    const char* line;  // what the later start says
    bool connects;     // whether it connected at all
};
void PrintTo(const StalledCase& c, std::ostream* os) { *os << c.name; }

// Plays the running downloader: holds the lock and serves the socket as the case says.
class StandInInstance {
public:
    StandInInstance(const std::string& home, Peer peer) : peer_(peer) {
        folder_ = guardFolder(home);
        std::filesystem::create_directories(folder_);
        ::chmod(folder_.c_str(), 0700);
        lock_ = ::open((folder_ + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(::flock(lock_, LOCK_EX | LOCK_NB), 0);
        const std::string path = folder_ + "/instance.sock";
        if (peer == Peer::NotASocket) {
            Sandbox::writeFile(path, "");
            return;
        }
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listening_, peer == Peer::AcceptsNothing ? 0 : 8), 0);
        if (peer == Peer::SocketOfSomebodyElse) {
            EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        if (peer == Peer::AcceptsNothing) {
            // A queue of one, already taken: a later connection has to wait for room.
            filler_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        if (peer == Peer::ClosesAtOnce || peer == Peer::SocketOfSomebodyElse) {
            server_ = std::thread([this] {
                for (;;) {
                    const int c = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c < 0) return;
                    if (stopping_) {
                        ::close(c);
                        return;
                    }
                    ++accepted_;
                    ::close(c);
                }
            });
        }
    }
    ~StandInInstance() {
        stopping_ = true;
        if (server_.joinable()) {
            // One more connection wakes the thread in accept.
            const int wake = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = folder_ + "/instance.sock";
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            (void)::connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
            server_.join();
            ::close(wake);
        }
        for (int fd : {filler_, listening_, lock_})
            if (fd >= 0) ::close(fd);
    }
    // Connections taken (by the closing one), or queued (by one that takes none).
    int connections() const {
        if (peer_ == Peer::NeverReads) {
            ::fcntl(listening_, F_SETFL, ::fcntl(listening_, F_GETFL) | O_NONBLOCK);
            int queued = 0;
            while (true) {
                const int c = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c < 0) break;
                ++queued;
                ::close(c);
            }
            return queued;
        }
        return accepted_;
    }

private:
    Peer peer_;
    std::string folder_;
    int lock_ = -1, listening_ = -1, filler_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread server_;
};

class ALaterStartMeets : public SingleInstanceBase<::testing::TestWithParam<StalledCase>> {};
}  // namespace

// Whatever the socket does, a later start ends within its deadline, with status 0 and a
// line that says how it went; it is never killed (no SIGPIPE from a peer that is gone).
TEST_P(ALaterStartMeets, EndsWithinItsDeadlineAndSaysHowItWent) {
    const StalledCase& c = GetParam();
    StandInInstance running(home(), c.peer);
    // A peer that closes at once can be gone before or after the byte: try both often.
    const int starts = c.peer == Peer::ClosesAtOnce ? 12 : 1;
    for (int i = 0; i < starts; ++i) {
        auto later = start();
        ASSERT_TRUE(later->waitForExit(20s)) << "a later start hangs\n" << later->output();
        EXPECT_EQ(later->exitStatus(), 0) << later->output();
        EXPECT_NE(later->output().find(c.line), std::string::npos) << later->output();
    }
    EXPECT_EQ(running.connections() > 0, c.connects);
    EXPECT_TRUE(logFiles().empty()) << "a later start made a log file of its own";
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, ALaterStartMeets,
    ::testing::Values(StalledCase{"ARunningOneThatAcceptsNothing", Peer::AcceptsNothing, kNoAnswerLine, false},
                      StalledCase{"ARunningOneThatNeverReads", Peer::NeverReads, kSecondStartLine, true},
                      StalledCase{"ARunningOneThatClosesAtOnce", Peer::ClosesAtOnce, kSecondStartLine, true},
                      StalledCase{"ASocketOfSomebodyElse", Peer::SocketOfSomebodyElse, kNoAnswerLine, false},
                      StalledCase{"NoSocket", Peer::NotASocket, kNoAnswerLine, false}),
    testsupport::caseName);

namespace {
// The guard's folder as a start finds it, made by somebody else or pointing elsewhere.
struct ForeignFolderCase {
    const char* name;
    void (*make)(const std::string& folder, const std::string& elsewhere);
    const char* why;                               // the end of the line that says why the guard is not used
    void (*leftAlone)(const std::string& folder);  // what else stays as it was, if anything
};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
void PrintTo(const ForeignFolderCase& c, std::ostream* os) { *os << c.name; }

class AStartWithAForeignFolder : public SingleInstanceBase<::testing::TestWithParam<ForeignFolderCase>> {};
}  // namespace

// A folder or lock that is not this user's own, or a link, is not used (and not changed):
// the downloader goes on without the guard and says so.
TEST_P(AStartWithAForeignFolder, GoesOnWithoutTheGuardAndLeavesItAlone) {
    const std::string folder = guardFolder(home());
    const std::string elsewhere = sandbox.path() + "/elsewhere";
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    std::filesystem::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    GetParam().make(folder, elsewhere);

    auto first = start();
    ASSERT_TRUE(waitUntilLaunched()) << first->output();
    EXPECT_NE(first->output().find("No instance lock at " + folder + "/instance.lock: " + GetParam().why),
              std::string::npos)
        << first->output();
    EXPECT_FALSE(Sandbox::exists(elsewhere + "/instance.lock")) << "the guard went where the link led";
    EXPECT_FALSE(Sandbox::exists(elsewhere + "/instance.sock"));
    EXPECT_FALSE(Sandbox::exists(folder + "/instance.sock"));
    EXPECT_EQ(modeOf(elsewhere), 0755u) << "its mode was changed";
    if (GetParam().leftAlone) GetParam().leftAlone(folder);
    first->kill(SIGTERM);
    ASSERT_TRUE(first->waitForExit(15s)) << first->output();
    EXPECT_EQ(first->exitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, AStartWithAForeignFolder,
    ::testing::Values(ForeignFolderCase{"ALinkToAnotherFolder",
                                        [](const std::string& folder, const std::string& elsewhere) {
                                            std::filesystem::create_symlink(elsewhere, folder);
                                        },
                                        "the folder is a link or no folder", nullptr},
                      ForeignFolderCase{"AFolderOfSomebodyElse",
                                        [](const std::string& folder, const std::string&) {
                                            std::filesystem::create_directories(folder);
                                            ::chmod(folder.c_str(), 0755);
                                            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
                                        },
                                        "the folder is not this user's own",
                                        [](const std::string& folder) {
                                            EXPECT_FALSE(Sandbox::exists(folder + "/instance.lock"));
                                            EXPECT_EQ(modeOf(folder), 0755u);
                                        }},
                      ForeignFolderCase{"ALockOfSomebodyElse",
                                        [](const std::string& folder, const std::string&) {
                                            std::filesystem::create_directories(folder);
                                            ::chmod(folder.c_str(), 0700);
                                            Sandbox::writeFile(folder + "/instance.lock", "");
                                            ASSERT_EQ(::chown((folder + "/instance.lock").c_str(), 65534, 65534), 0);
                                        },
                                        "the lock is not this user's own file", nullptr},
                      ForeignFolderCase{"ALockThatIsALink",
                                        [](const std::string& folder, const std::string& elsewhere) {
                                            std::filesystem::create_directories(folder);
                                            ::chmod(folder.c_str(), 0700);
                                            std::filesystem::create_symlink(elsewhere + "/instance.lock",
                                                                            folder + "/instance.lock");
                                        },
                                        "Too many levels of symbolic links", nullptr}),
    testsupport::caseName);

// The folder is the user's alone, whatever the umask, and one left open by an earlier
// version is closed.
TEST_F(SingleInstanceTest, TheGuardsFolderIsClosedToEverybodyElse) {
    const std::string folder = guardFolder(home());
    for (bool existedOpen : {false, true}) {
        std::filesystem::remove_all(folder);
        if (existedOpen) {
            std::filesystem::create_directories(folder);
            ::chmod(folder.c_str(), 0755);
        }
        const mode_t old = ::umask(0);
        auto first = start();
        ::umask(old);
        ASSERT_TRUE(testsupport::waitFor([&] { return guardHeld(); }, 15s)) << first->output();
        EXPECT_EQ(modeOf(folder), 0700u) << (existedOpen ? "left open" : "made open");
        first->kill(SIGTERM);
        ASSERT_TRUE(first->waitForExit(15s)) << first->output();
    }
}

// Connections that never send anything are each taken at once: they cannot hold the
// running one's main thread, and a later start after them is answered.
TEST_F(SingleInstanceTest, IdleConnectionsDoNotHoldTheRunningOne) {
    auto first = start();
    ASSERT_TRUE(waitUntilLaunched()) << first->output();
    const std::string path = guardFolder(home()) + "/instance.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // Twenty connections that say nothing, each waiting for room in the queue if need be.
    constexpr int kIdle = 20;
    std::vector<int> idle;
    const auto begin = std::chrono::steady_clock::now();
    while (idle.size() < kIdle && std::chrono::steady_clock::now() - begin < 60s) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            idle.push_back(fd);
        } else {
            ::close(fd);
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_EQ(idle.size(), size_t{kIdle});
    // Each is closed by the running one at once, not after a wait of its own.
    const bool allClosed = testsupport::waitFor(
        [&] {
            for (int fd : idle) {
                char byte;
                if (::recv(fd, &byte, 1, MSG_DONTWAIT) != 0) return false;
            }
            return true;
        },
        8s);
    EXPECT_TRUE(allClosed) << "the running one waits on connections that say nothing";
    for (int fd : idle) ::close(fd);

    auto later = start();
    ASSERT_TRUE(later->waitForExit(15s)) << later->output();
    EXPECT_EQ(later->exitStatus(), 0);
    EXPECT_NE(later->output().find(kSecondStartLine), std::string::npos) << later->output();
    first->kill(SIGTERM);
    ASSERT_TRUE(first->waitForExit(15s)) << first->output();
}
