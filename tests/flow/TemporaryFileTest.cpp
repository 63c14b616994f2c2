// What the start click finds where the download folder should be, and what it leaves.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/Thread.h"
#include "platform/headless/Headless.h"
#include "tests/flow/FlowFixture.h"
#include "tests/support/CaseName.h"
#include "view/CoreImageView.h"

namespace fs = std::filesystem;

namespace {

struct FolderCase {
    const char* name;
    // Lays out the home folder before the click; the sandbox folder is given for things
    // that must lie outside it.
    void (*layout)(const std::string& home, const std::string& outside);
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

const FolderCase kFolderCases[] = {
    {"FolderWithAnOldTemporaryFile",
     [](const std::string& home, const std::string&) {
         testsupport::Sandbox::writeFile(home + "/Downloads/CVInst/Lumidesk.tmp", "bytes of an interrupted run");
     }},
    {"NothingNotEvenDownloads", [](const std::string&, const std::string&) {}},
    {"APlainFileInItsPlace",
     [](const std::string& home, const std::string&) {
         testsupport::Sandbox::writeFile(home + "/Downloads/CVInst", "not a folder");
     }},
    // A link is not followed: the folder it names is left alone.
    {"ALinkToAnotherFolder",
     [](const std::string& home, const std::string& outside) {
         testsupport::Sandbox::writeFile(outside + "/elsewhere/Lumidesk.tmp", "not ours");
         fs::create_directories(home + "/Downloads");
         fs::create_directory_symlink(outside + "/elsewhere", home + "/Downloads/CVInst");
     }},
};

}  // namespace

class DownloadFolderTest : public DownloadFlowTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(DownloadFolderTest, StartsFromAnEmptyTemporaryFileInAFolder) {
    servePackage(packageBytes(200 * 1000, 4));
    startServer();
    GetParam().layout(sandbox_.home(), sandbox_.path());
    openWindow();
    refuseRightsOnce();

    click("start_button");
    waitForRightsRefused();

    EXPECT_TRUE(fs::is_directory(fs::symlink_status(downloadFolder())));
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "")
        << "an old file would show in front of the package";
    const auto r = requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].range, "");
    EXPECT_TRUE(hasLogLine(log(), "create temp file successful"));
    if (fs::exists(sandbox_.path() + "/elsewhere")) {
        EXPECT_EQ(testsupport::Sandbox::readFile(sandbox_.path() + "/elsewhere/Lumidesk.tmp"), "not ours");
    }
}

INSTANTIATE_TEST_SUITE_P(Flow, DownloadFolderTest, ::testing::ValuesIn(kFolderCases), testsupport::caseName);

// "814" has gone out by then; the stop button stays and works, nothing is retried.
TEST_F(DownloadFlowTest, AnUnwritableDownloadFolderStopsBeforeAnyWorker) {
    servePackage(packageBytes(200 * 1000, 4));
    startServer();
    UnwritableFolder folder(downloadFolder());
    if (!folder.available()) GTEST_SKIP() << "cannot make a folder unwritable here: " << folder.why();
    openWindow();

    click("start_button");
    EXPECT_EQ(platform::Thread::liveCount(), 0) << "a worker was started";
    turnOnce();
    EXPECT_EQ(status(), kNoTemporaryFile);
    EXPECT_EQ(shownButtons(), kOnlyStop);
    EXPECT_EQ(settledCodes(1), std::vector<std::string>{"814"});
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(hasLogLine(log(), "create temp file successful"));

    click("stop_button");
    EXPECT_EQ(shownButtons(), kOnlyContinue);
    platform::headless::runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(platform::Thread::liveCount(), 0);
    EXPECT_EQ(status(), kNoTemporaryFile);
    EXPECT_TRUE(requests().empty());
}

namespace {

// The system's refusals of the download folder: the status line says it in Chinese, the
// log keeps the system's own text.
struct RefusedFolderCase {
    const char* name;
    bool remove;         // the refused step: removing what is in the folder's place, or making it
    bool lockDownloads;  // Downloads is made unwritable (even for root) around the step
    const char* status;
    void (*layout)(const std::string& home);
};
void PrintTo(const RefusedFolderCase& c, std::ostream* os) { *os << c.name; }

const RefusedFolderCase kRefusedFolderCases[] = {
    {"NoRightToMakeIt", false, true, "无法创建下载文件夹：权限不足",
     [](const std::string& home) { fs::create_directories(home + "/Downloads"); }},
    {"NoRightToRemoveAFileInItsPlace", true, true, "无法删除下载文件夹：权限不足",
     [](const std::string& home) { testsupport::Sandbox::writeFile(home + "/Downloads/CVInst", "not a folder"); }},
    {"DownloadsIsNotAFolder", false, false, "无法创建下载文件夹：路径中有不是文件夹的项目",
     [](const std::string& home) { testsupport::Sandbox::writeFile(home + "/Downloads", "not a folder"); }},
};

}  // namespace

class RefusedDownloadFolderTest : public DownloadFlowTest, public ::testing::WithParamInterface<RefusedFolderCase> {};

TEST_P(RefusedDownloadFolderTest, TheStatusLineSaysWhyInChineseAndTheLogKeepsTheSystemsText) {
    const RefusedFolderCase& c = GetParam();
    servePackage(packageBytes(200 * 1000, 4));
    startServer();
    c.layout(sandbox_.home());
    std::optional<UnwritableFolder> locked;
    if (c.lockDownloads) {
        locked.emplace(sandbox_.home() + "/Downloads");
        if (!locked->available()) GTEST_SKIP() << "cannot make a folder unwritable here: " << locked->why();
    }
    openWindow();

    click("start_button");
    EXPECT_EQ(platform::Thread::liveCount(), 0) << "a worker was started";
    turnOnce();
    EXPECT_EQ(status(), c.status);
    EXPECT_TRUE(requests().empty());
    const std::string line =
        std::string(c.remove ? "Download folder could not be removed: " : "Download folder could not be created: ") +
        downloadFolder() + ": ";
    const size_t at = log().find("] " + line);
    ASSERT_NE(at, std::string::npos) << log();
    const std::string systemText = log().substr(at + 2 + line.size(), log().find('\n', at) - at - 2 - line.size());
    const std::vector<std::string> expected =
        c.lockDownloads ? std::vector<std::string>{std::strerror(EACCES), std::strerror(EPERM)}
                        : std::vector<std::string>{std::strerror(ENOTDIR)};
    EXPECT_NE(std::find(expected.begin(), expected.end(), systemText), expected.end()) << systemText;
}

INSTANTIATE_TEST_SUITE_P(Flow, RefusedDownloadFolderTest, ::testing::ValuesIn(kRefusedFolderCases),
                         testsupport::caseName);
