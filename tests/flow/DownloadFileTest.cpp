// What befalls the temporary file during a download, through the window: a full disk
// and a read-only one are named as what they are and the continue resumes once the disk
// takes bytes again; a download folder removed or replaced under the transfer is no
// complete package, and the continue fetches it again where it is looked for.
#include <filesystem>

#include "platform/ProgressIndicator.h"
#include "tests/flow/FlowFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/SmallDisk.h"
#include "view/CoreImageView.h"

namespace fs = std::filesystem;

namespace {
// The disk's texts, written out here as the user reads them.
constexpr const char* kDiskFull = "磁盘空间不足";
constexpr const char* kReadOnlyDisk = "磁盘是只读的";

}  // namespace

class DiskFlowTest : public DownloadFlowTest {
protected:
    // The disk takes bytes again: the continue resumes from the counted bytes and completes.
    void continueResumesFrom(int64_t counted) {
        server().clearRequests();
        click("continue_button");
        waitForRightsRefused();
        EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
        EXPECT_EQ(settledCodes(4), (std::vector<std::string>{"814", "821", "814", "815"}));
        const auto r = requests();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[1].range, "bytes=" + std::to_string(counted) + "-") << "the continue resumes";
    }
};

TEST_F(DiskFlowTest, AFullDiskIsNamedAndTheContinueResumesOnceSpaceWasFreed) {
    servePackage(packageBytes(600 * 1000, 51));
    startServer();
    testsupport::SmallDisk disk(downloadFolder(), 1024 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    testsupport::Sandbox::writeFile(disk.path() + "/other.dat", std::string(800 * 1024, 'x'));
    openWindow();
    refuseRightsOnce();

    click("start_button");
    ASSERT_TRUE(settleAt(kDiskFull)) << status();
    EXPECT_EQ(shownButtons(), kOnlyContinue);
    const int64_t counted = view_->iStartPos();
    EXPECT_GT(counted, 0);
    EXPECT_LT(counted, static_cast<int64_t>(package_.size()));
    EXPECT_EQ(fileSize(temporaryFile()), counted) << "the file holds exactly the counted bytes";
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "821"}));

    fs::remove(disk.path() + "/other.dat");  // the user makes room
    continueResumesFrom(counted);
}

TEST_F(DiskFlowTest, AReadOnlyDiskIsNamedAndTheContinueResumesOnceItIsWritable) {
    servePackage(packageBytes(600 * 1000, 52));
    startServer(300 * 1024);
    testsupport::SmallDisk disk(downloadFolder(), 2 * 1024 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    openWindow();
    refuseRightsOnce();

    ASSERT_NO_FATAL_FAILURE(startThenStopPartWay());
    const int64_t counted = view_->iStartPos();
    ASSERT_TRUE(disk.setReadOnly(true));
    click("continue_button");
    ASSERT_TRUE(settleAt(kReadOnlyDisk)) << status();
    EXPECT_EQ(shownButtons(), kOnlyContinue);
    EXPECT_EQ(view_->iStartPos(), counted);
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "821"}));

    ASSERT_TRUE(disk.setReadOnly(false));
    continueResumesFrom(counted);
}

// The user cleans up Downloads while the package comes in.
struct VanishedFolderCase {
    const char* name;
    bool replaced;  // a new, empty folder takes its place
};
void PrintTo(const VanishedFolderCase& c, std::ostream* os) { *os << c.name; }

class VanishedFolderTest : public DownloadFlowTest, public ::testing::WithParamInterface<VanishedFolderCase> {};

TEST_P(VanishedFolderTest, IsNoCompletePackageAndTheContinueStartsOver) {
    servePackage(packageBytes(600 * 1000, 53));
    startServer(600 * 1024);
    openWindow();
    refuseRightsOnce();
    const std::string folder = downloadFolder();
    std::atomic<bool> acted{false};
    recorder_->setHook([&](const RecordedEvent& e) {
        if (e.itype != 1 || view_->iStartPos() < 100 * 1000 || acted.exchange(true)) return;
        if (GetParam().replaced) {
            fs::rename(folder, folder + ".old");
            fs::create_directory(folder);
        } else {
            fs::remove_all(folder);
        }
    });

    click("start_button");
    ASSERT_TRUE(settleAt(kNetworkFailure)) << status();
    recorder_->setHook({});
    EXPECT_EQ(shownButtons(), kOnlyContinue);
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "821"})) << "no 815 for a vanished file";
    EXPECT_TRUE(hasLogLine(log(), "SyncDownload the temporary file was removed or replaced")) << log();

    server().clearRequests();
    forgetChanges();
    click("continue_button");
    waitForRightsRefused();
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
    EXPECT_EQ(view_->iStartPos(), static_cast<int64_t>(package_.size()));
    EXPECT_EQ(settledCodes(4), (std::vector<std::string>{"814", "821", "814", "815"}));
    const auto r = requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].range, "") << "the continue starts over";
    const auto bar = changes(ScreenChange::What::Bar);
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.front().value, 0.0) << "the bar starts from 0";
    for (const auto& run : runs()) EXPECT_EQ(runOrderProblem(run), "") << describe(run);
}

INSTANTIATE_TEST_SUITE_P(Flow, VanishedFolderTest,
                         ::testing::Values(VanishedFolderCase{"Removed", false}, VanishedFolderCase{"Replaced", true}),
                         testsupport::caseName);
