// What the start click finds where the download folder should be, and what it leaves.
#include <filesystem>
#include <optional>

#include "platform/Thread.h"
#include "platform/headless/Headless.h"
#include "tests/flow/FlowFixture.h"
#include "tests/support/CaseName.h"
#include "view/CoreImageView.h"

namespace fs = std::filesystem;

namespace {

// The layout is a plain function pointer, so the lambdas in the table can capture nothing; a path
// a case needs has to come in through the two arguments.
struct FolderCase {
    const char* name;
    // Lays out the home folder before the click; the sandbox folder is given for things
    // that must lie outside it.
    void (*layout)(const std::string& home, const std::string& outside);
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FolderCase; without it a failure would print the raw bytes of the struct.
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
    // A link to a folder is that folder: the link stays, the file goes there.
    {"ALinkToAnotherFolder",
     [](const std::string& home, const std::string& outside) {
         // The old file lies behind the link, so the click meets it through the link. The folder's
         // name matters too: the test body looks for "elsewhere" to tell this case from the
         // others.
         testsupport::Sandbox::writeFile(outside + "/elsewhere/Lumidesk.tmp", "bytes of an interrupted run");
         // create_directory_symlink makes no parent folders, so Downloads has to exist first.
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

    // is_directory follows links, so this holds for a real folder and for a link to one; the
    // is_symlink check below tells the two apart.
    EXPECT_TRUE(fs::is_directory(downloadFolder()));
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "")
        << "an old file would show in front of the package";
    // Only the link layout makes "elsewhere". is_symlink looks at the entry itself, so a link
    // replaced by a real folder fails here, as would a link where none was laid out.
    const bool linked = fs::exists(sandbox_.path() + "/elsewhere");
    EXPECT_EQ(fs::is_symlink(downloadFolder()), linked);
    const auto r = requests();
    // An assertion, because r[1] is read next. The empty range there means that the package is
    // asked for from its first byte, not from where the old file's bytes end.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].range, "");
    EXPECT_TRUE(hasLogLine(log(), "create temp file successful"));
    if (linked) {
        EXPECT_EQ(difference(testsupport::Sandbox::readFile(sandbox_.path() + "/elsewhere/Lumidesk.tmp"), package_),
                  "");
    }
}

INSTANTIATE_TEST_SUITE_P(Flow, DownloadFolderTest, ::testing::ValuesIn(kFolderCases), testsupport::caseName);

// "814" has gone out by then; the stop button stays and works, nothing is retried.
TEST_F(DownloadFlowTest, AnUnwritableDownloadFolderStopsBeforeAnyWorker) {
    servePackage(packageBytes(200 * 1000, 4));
    startServer();
    // A named local, so that the folder stays locked through both clicks.
    UnwritableFolder folder(downloadFolder());
    if (!folder.available()) GTEST_SKIP() << "cannot make a folder unwritable here: " << folder.why();
    openWindow();

    click("start_button");
    // Read directly after the click, before anything else runs, to leave a short-lived worker
    // little time to come and go unseen.
    EXPECT_EQ(platform::Thread::liveCount(), 0) << "a worker was started";
    turnOnce();
    EXPECT_EQ(status(), kNoTemporaryFile);
    EXPECT_EQ(shownButtons(), kOnlyStop);
    EXPECT_EQ(settledCodes(1), std::vector<std::string>{"814"});
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(hasLogLine(log(), "create temp file successful"));

    click("stop_button");
    EXPECT_EQ(shownButtons(), kOnlyContinue);
    // A late retry or worker gets 200 ms to show itself; without the wait the checks below could
    // pass too early.
    platform::headless::runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(platform::Thread::liveCount(), 0);
    EXPECT_EQ(status(), kNoTemporaryFile);
    EXPECT_TRUE(requests().empty());
}

namespace {

// The system's refusals of the download folder: the status line says it in Chinese, and
// the failed preparation writes nothing to the log.
struct RefusedFolderCase {
    const char* name;
    bool lockDownloads;  // Downloads is made unwritable (even for root) around the step
    const char* status;
    void (*layout)(const std::string& home);
};
void PrintTo(const RefusedFolderCase& c, std::ostream* os) { *os << c.name; }

// The first two cases differ in what a locked Downloads forbids: making CVInst, or removing the
// plain file there, since removing an entry needs write permission on its parent folder. The third
// needs no lock, because Downloads itself is a file and no path can go through it.
const RefusedFolderCase kRefusedFolderCases[] = {
    {"NoRightToMakeIt", true, "无法创建下载文件夹：权限不足",
     [](const std::string& home) { fs::create_directories(home + "/Downloads"); }},
    {"NoRightToRemoveAFileInItsPlace", true, "无法删除下载文件夹：权限不足",
     [](const std::string& home) { testsupport::Sandbox::writeFile(home + "/Downloads/CVInst", "not a folder"); }},
    {"DownloadsIsNotAFolder", false, "无法创建下载文件夹：路径中有不是文件夹的项目",
     [](const std::string& home) { testsupport::Sandbox::writeFile(home + "/Downloads", "not a folder"); }},
};

}  // namespace

class RefusedDownloadFolderTest : public DownloadFlowTest, public ::testing::WithParamInterface<RefusedFolderCase> {};

TEST_P(RefusedDownloadFolderTest, TheStatusLineSaysWhyInChineseAndTheLogGetsNothing) {
    const RefusedFolderCase& c = GetParam();
    servePackage(packageBytes(200 * 1000, 4));
    startServer();
    // Before the lock, because the layouts write into the very folder that is locked next.
    c.layout(sandbox_.home());
    // Declared outside the if, so that the lock lasts to the end of the test and not just to the
    // end of that block.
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
    // The local name hides the member function from here on, even in its own initializer, hence
    // "this->".
    const std::string log = this->log();
    const std::string started = "] WebStatic:Download Start\n";
    // The last start line is the one this click wrote; whatever follows it in the log came from
    // the preparation.
    const size_t at = log.rfind(started);
    // Must stop the test here: npos plus the 27 characters of the start line would wrap round to
    // 26, and substr would compare an unrelated piece of the log.
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(at + started.size()), "") << "the preparation wrote to the log";
}

INSTANTIATE_TEST_SUITE_P(Flow, RefusedDownloadFolderTest, ::testing::ValuesIn(kRefusedFolderCases),
                         testsupport::caseName);
