// The retry-download button, reached as the user reaches it: a downloaded package that
// fails its check (nothing in this system root vouches for it).

#include "platform/Thread.h"
#include "platform/headless/Headless.h"
#include "tests/flow/FlowFixture.h"
#include "view/CoreImageView.h"

using namespace std::chrono_literals;

// Each test starts with reachRetryButton, which clears the requests and screen changes but not the
// statistics codes. Those pile up over the whole test, so later checks count on from the three
// already there.
class RetryTest : public DownloadFlowTest {
protected:
    // Asked again later, it finds the three codes at once and waits only the settling time, so it
    // also shows that nothing was added.
    std::vector<std::string> codesOfAFailedInstallation() { return settledCodes(3); }

    void reachRetryButton() {
        servePackage(packageBytes(300 * 1000, 6));
        startServer(1000 * 1024);
        // No refusal is scripted for this first run, so its installation gets as far as the
        // failing check.
        openWindow();
        click("start_button");
        ASSERT_TRUE(waitUntil([&] { return status() == kInstallFailed && isShown("retryDownload_button"); }))
            << status();
        ASSERT_TRUE(waitUntil([] { return platform::Thread::liveCount() == 0; }));
        ASSERT_EQ(shownButtons(), kOnlyRetry);
        ASSERT_EQ(codesOfAFailedInstallation(), (std::vector<std::string>{"814", "815", "822"}));
        // Comes last, so that requests and changes seen afterwards belong to the retry alone.
        server().clearRequests();
        forgetChanges();
    }

    // The retried download runs to its end; the installation then ends harmlessly.
    void expectDownloadFromTheStart(size_t codesBefore) {
        waitForRightsRefused();
        EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
        const auto r = requests();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].method, "HEAD");
        EXPECT_EQ(r[1].method, "GET");
        EXPECT_EQ(r[1].range, "") << "a retry downloads the whole package again";
        // With 3 codes before, this waits for 5 and compares only places 3 and 4.
        auto codes = settledCodes(codesBefore + 2);
        ASSERT_EQ(codes.size(), codesBefore + 2);
        EXPECT_EQ(std::vector<std::string>(codes.begin() + codesBefore, codes.end()),
                  (std::vector<std::string>{"814", "815"}));
    }
};

TEST_F(RetryTest, DownloadsThePackageAgainFromItsFirstByte) {
    reachRetryButton();
    // Gives the retry another ending than the first run had, so the wait cannot be met by the old
    // screen.
    refuseRightsOnce();

    click("retryDownload_button");
    EXPECT_EQ(shownButtons(), kNone) << "only the retry-download button changes";

    expectDownloadFromTheStart(3);
    // 300 000 and not 600 000: the count starts again instead of adding to the first download.
    EXPECT_EQ(view_->iStartPos(), static_cast<int64_t>(package_.size()));
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{kDownloading, kFinished, kRightsRefused}));
}

// A failed preparation sends nothing and keeps the button; the next click works.
TEST_F(RetryTest, AnUnwritableFolderKeepsTheButtonAndSendsNothing) {
    reachRetryButton();
    // Made unwritable only now, because the first download had to write there.
    UnwritableFolder folder(downloadFolder());
    if (!folder.available()) GTEST_SKIP() << "cannot make a folder unwritable here: " << folder.why();

    click("retryDownload_button");
    // Checked without any wait: the preparation fails within the click, before a worker exists.
    EXPECT_EQ(platform::Thread::liveCount(), 0) << "a worker was started";
    turnOnce();
    EXPECT_EQ(status(), kNoTemporaryFile);
    EXPECT_EQ(shownButtons(), kOnlyRetry);
    EXPECT_EQ(codesOfAFailedInstallation(), (std::vector<std::string>{"814", "815", "822"})) << "no 814 without a file";
    EXPECT_TRUE(requests().empty());

    folder.release();
    refuseRightsOnce();
    click("retryDownload_button");
    EXPECT_EQ(shownButtons(), kNone);
    // Still 3, since the click that failed to prepare its file sent no code.
    expectDownloadFromTheStart(3);
}
