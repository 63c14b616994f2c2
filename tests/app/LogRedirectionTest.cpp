// The log file of a launch, checked in child processes: the redirection rewires the
// child's standard streams for the rest of its life.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include <filesystem>
#include <optional>
#include <regex>

#include "app/AppDelegate.h"
#include "platform/Log.h"
#include "tests/support/CaseName.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/RefusingFolders.h"
#include "tests/support/SandboxedTest.h"
#include "tests/support/SmallDisk.h"

namespace {

// Runs one "launch" in a child: redirect, then log and print. Returns what the child
// wrote to the streams it started with.
std::string launchOnce(const std::string& message) {
    testsupport::ForkedChild launch(
        [&] {
            AppDelegate delegate;
            delegate.applicationDidFinishLaunching();
            platform::log("%s", message.c_str());
            std::printf("stdout %s\n", message.c_str());
            std::exit(0);  // flushes standard output into the file
        },
        testsupport::ForkedChild::Stdout::AsTheBodySetsIt);  // as the launch leaves it
    EXPECT_TRUE(launch.waitForExit(testsupport::kProcessDeadline));
    EXPECT_EQ(launch.exitStatus(), 0);
    return launch.output();
}

std::vector<std::filesystem::path> logFiles(const std::string& home) {
    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(home + "/Documents")) files.push_back(e.path());
    return files;
}

using LogRedirectionTest = testsupport::SandboxedTest;

}  // namespace

TEST_F(LogRedirectionTest, BothStreamsGoToTheLaunchsFileAndThePathLineStaysOutside) {
    std::string original = launchOnce("hello");
    auto files = logFiles(sandbox_.home());
    ASSERT_EQ(files.size(), 1u);
    std::string name = files[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(LOG-\d{14}\.txt)"))) << name;

    std::string contents = testsupport::Sandbox::readFile(files[0]);
    EXPECT_NE(contents.find("] hello\n"), std::string::npos);
    EXPECT_NE(contents.find("stdout hello\n"), std::string::npos);
    // The line naming the file went to the original stream, never into the file.
    EXPECT_EQ(contents.find(files[0].string()), std::string::npos);
    EXPECT_NE(original.find(files[0].string()), std::string::npos);
    EXPECT_EQ(original.find("hello"), std::string::npos);
}

TEST_F(LogRedirectionTest, ASecondLaunchInTheSameSecondStartsTheFileAfresh) {
    // Two launches land in the same second nearly always; try again on the rare miss.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::filesystem::remove_all(sandbox_.home() + "/Documents");
        launchOnce("first launch");
        launchOnce("second launch");
        auto files = logFiles(sandbox_.home());
        if (files.size() != 1) continue;
        std::string contents = testsupport::Sandbox::readFile(files[0]);
        EXPECT_EQ(contents.find("first launch"), std::string::npos);
        EXPECT_NE(contents.find("second launch"), std::string::npos);
        return;
    }
    FAIL() << "no two launches within one second";
}

TEST_F(LogRedirectionTest, EarlierLogFilesAreKept) {
    std::string older = sandbox_.home() + "/Documents/LOG-20000101000000.txt";
    testsupport::Sandbox::writeFile(older, "old launch\n");
    launchOnce("new launch");
    EXPECT_EQ(testsupport::Sandbox::readFile(older), "old launch\n");
    EXPECT_EQ(logFiles(sandbox_.home()).size(), 2u);
}

// Without a log file both streams stay as they were: every line still goes out there,
// and one line says why there is no log.
enum class Documents { DanglingLink, Unwritable, FullDisk };
struct NoLogCase {
    const char* name;
    Documents documents;
};
void PrintTo(const NoLogCase& c, std::ostream* os) { *os << c.name; }

class NoLogFile : public testsupport::SandboxedTest, public ::testing::WithParamInterface<NoLogCase> {};

TEST_P(NoLogFile, LeavesBothStreamsAsTheyWereAndSaysWhyOnce) {
    const std::string documents = sandbox_.home() + "/Documents";
    std::filesystem::remove_all(documents);
    std::optional<testsupport::UnwritableFolder> unwritable;
    std::optional<testsupport::SmallDisk> full;
    switch (GetParam().documents) {
        case Documents::DanglingLink: std::filesystem::create_symlink(sandbox_.path() + "/gone", documents); break;
        case Documents::Unwritable:
            unwritable.emplace(documents);
            if (!unwritable->available()) GTEST_SKIP() << unwritable->why();
            break;
        case Documents::FullDisk:
            full.emplace(documents, 64 * 1024);
            if (!full->available()) GTEST_SKIP() << full->why();
            ASSERT_TRUE(full->fill());
            break;
    }

    const std::string original = launchOnce("hello");

    EXPECT_NE(original.find("] hello\n"), std::string::npos) << original;
    EXPECT_NE(original.find("stdout hello\n"), std::string::npos) << original;
    const std::string why = "] Log file could not be made: " + documents + "/LOG-";
    const size_t first = original.find(why);
    EXPECT_NE(first, std::string::npos) << original;
    EXPECT_EQ(original.find(why, first + 1), std::string::npos) << "said more than once";
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(documents, ec))
        EXPECT_NE(e.path().filename().string().rfind("LOG-", 0), 0u) << "left behind: " << e.path();
}

INSTANTIATE_TEST_SUITE_P(App, NoLogFile,
                         ::testing::Values(NoLogCase{"DocumentsADanglingLink", Documents::DanglingLink},
                                           NoLogCase{"DocumentsNotWritable", Documents::Unwritable},
                                           NoLogCase{"DocumentsOnAFullDisk", Documents::FullDisk}),
                         testsupport::caseName);

namespace {
constexpr uid_t kOtherUser = 61716;  // a second local account; no account has this uid

// Another user who keeps planting links named like this launch's log file (this second and
// the next two) in a folder anybody may write to, all pointing at target.
testsupport::ForkedChild plantLogLinks(const std::string& documents, const std::string& target) {
    return testsupport::ForkedChild([documents, target] {
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) std::exit(1);
        for (;;) {
            const auto now = std::chrono::system_clock::now();
            for (int ahead = 0; ahead < 3; ++ahead) {
                const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(ahead));
                std::tm local{};
                ::localtime_r(&t, &local);
                char name[64];
                std::strftime(name, sizeof name, "/LOG-%Y%m%d%H%M%S.txt", &local);
                (void)::symlink(target.c_str(), (documents + name).c_str());
            }
            ::usleep(200);
        }
    });
}
}  // namespace

TEST_F(LogRedirectionTest, AFolderOthersMayWriteToGetsNoLogAndNoLinkIsWrittenThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second local account";
    const std::string documents = sandbox_.home() + "/Documents";
    std::filesystem::create_directories(documents);
    ASSERT_EQ(::chmod(documents.c_str(), 0777), 0);
    // The other user can reach the folder, as on a shared machine.
    for (const std::string& above : {sandbox_.path(), sandbox_.home()}) ASSERT_EQ(::chmod(above.c_str(), 0711), 0);
    // The user's shell start-up file, where a server's "$(...)" would run at the next shell.
    const std::string profile = sandbox_.home() + "/.profile";
    testsupport::Sandbox::writeFile(profile, "# the user's own\n");
    testsupport::ForkedChild planter = plantLogLinks(documents, profile);
    for (int launch = 0; launch < 5; ++launch) {
        const std::string original = launchOnce("launch " + std::to_string(launch));
        const std::string why = "] Log file could not be made: " + documents + "/LOG-";
        const size_t first = original.find(why);
        EXPECT_NE(first, std::string::npos) << original;
        EXPECT_EQ(original.find(why, first + 1), std::string::npos) << "said more than once";
        EXPECT_NE(original.find("the folder can be written by others"), std::string::npos) << original;
        EXPECT_NE(original.find("] launch " + std::to_string(launch)), std::string::npos) << "the line was lost";
    }
    planter.killGroup(SIGKILL);
    int planted = 0;
    for (auto& e : std::filesystem::directory_iterator(documents)) planted += e.is_symlink() ? 1 : 0;
    ASSERT_GT(planted, 0) << "the other user planted no link";
    EXPECT_EQ(testsupport::Sandbox::readFile(profile), "# the user's own\n") << "written through another user's link";
}

TEST_F(LogRedirectionTest, TheLogFileIsTheUsersAloneWhateverTheUmask) {
    const mode_t old = ::umask(0);
    launchOnce("under umask 000");
    ::umask(old);
    auto files = logFiles(sandbox_.home());
    ASSERT_EQ(files.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::lstat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}
