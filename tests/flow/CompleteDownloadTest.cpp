// A download from the start click to the start of the installation: what the user sees,
// what the statistics tool hears, what the server is asked and what lands on disk.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/ProgressIndicator.h"
#include "platform/TextField.h"
#include "platform/Thread.h"
#include "tests/flow/FlowFixture.h"
#include "tests/support/CaseName.h"
#include "view/CoreImageView.h"

using namespace std::chrono_literals;
using What = ScreenChange::What;

TEST_F(DownloadFlowTest, CompleteDownloadLeavesThePackageAndStartsTheInstallation) {
    servePackage(packageBytes(400 * 1000, 7));
    startServer(800 * 1024);  // about half a second: "814" and "815" cannot swap
    openWindow();
    refuseRightsOnce();

    click("start_button");
    EXPECT_EQ(view_->downloadUrl(), server_->baseUrl() + "/soft/Lumidesk.pkg");
    waitForRightsRefused();

    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
    EXPECT_EQ(view_->iStartPos(), static_cast<int64_t>(package_.size()));
    EXPECT_EQ(view_->iTotalLength(), static_cast<int64_t>(package_.size()));
    EXPECT_DOUBLE_EQ(view_->progressIndicator()->doubleValue(), 100.0);
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{kChecking, kDownloading, kFinished, kRightsRefused}));
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "815"}));

    const auto r = requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].line(), "HEAD /soft/Lumidesk.pkg HTTP/1.1");
    EXPECT_EQ(r[1].line(), "GET /soft/Lumidesk.pkg HTTP/1.1");
    EXPECT_EQ(r[1].range, "") << "a fresh download asks for the whole package";

    const auto allRuns = runs();
    ASSERT_EQ(allRuns.size(), 1u);
    EXPECT_EQ(runOrderProblem(allRuns[0]), "");
    const std::string log = this->log();
    EXPECT_TRUE(hasLogLine(log, "create temp file successful"));
    EXPECT_TRUE(hasLogLine(log, "WebStatic:Download Start"));
    EXPECT_TRUE(hasLogLine(log, "SyncDownload Return Code:0"));
}

// The speed label over event time: "0 KB/s" at the first block, then kilobytes of 1024
// bytes per second over more than a second, matching what the test saw arrive.
TEST_F(DownloadFlowTest, SpeedLabelFollowsTheThrottledTransfer) {
    constexpr int64_t kThrottle = 200 * 1024;
    servePackage(packageBytes(650 * 1000, 3));
    startServer(kThrottle);
    openWindow();
    refuseRightsOnce();

    click("start_button");
    waitForRightsRefused();

    std::vector<ScreenChange> speed;
    for (const auto& c : changes(What::Speed))
        if (c.counted > 0 && c.text != "") speed.push_back(c);  // the completion clears the label
    ASSERT_GE(speed.size(), 2u) << "a transfer of about three seconds computes the speed more than once";
    EXPECT_EQ(speed[0].text, "0 KB/s") << "the first computation only sets the base";
    int64_t firstBlock = 0;
    for (const auto& e : recorder_->events())
        if (e.itype == 1 && e.iMessage > 0 && firstBlock == 0) firstBlock = e.iMessage;
    EXPECT_EQ(speed[0].counted, firstBlock) << "the first computation comes with the first block";
    for (size_t i = 1; i < speed.size(); ++i) {
        const int figure = std::atoi(speed[i].text.c_str());
        EXPECT_EQ(speed[i].text, std::to_string(figure) + " KB/s");
        const double seconds = std::chrono::duration<double>(speed[i].at - speed[i - 1].at).count();
        EXPECT_GT(seconds, 0.9) << "recomputed only after more than a second";
        const double seen = static_cast<double>(speed[i].counted - speed[i - 1].counted) / seconds / 1024.0;
        EXPECT_NEAR(figure, seen, seen * 0.2) << "computation " << i;
        EXPECT_LE(figure, kThrottle / 1024 * 1.2) << "faster than the server sends";
        std::printf("speed figure %d KB/s, arrival %.1f KB/s, throttle %lld KB/s\n", figure, seen,
                    static_cast<long long>(kThrottle / 1024));
    }
}

// The probe reports a length of 0: no percentage, no bar and no speed update for the
// whole transfer, and the completion still starts the installation. A body that is not
// the probed empty package fails the transfer; the continue's probe then sees the new one.
struct ZeroLengthCase {
    const char* name;
    bool bodyArrivesAnyway;  // the package appears between the probe and the transfer
};
void PrintTo(const ZeroLengthCase& c, std::ostream* os) { *os << c.name; }

class ZeroLengthTest : public DownloadFlowTest, public ::testing::WithParamInterface<ZeroLengthCase> {};

TEST_P(ZeroLengthTest, CompletesWithoutMovingTheBar) {
    servePackage("");
    startServer(GetParam().bodyArrivesAnyway ? 400 * 1024 : 0);
    openWindow();
    const std::string body = GetParam().bodyArrivesAnyway ? packageBytes(200 * 1000, 11) : std::string();
    recorder_->setHook([&](const RecordedEvent& e) {
        if (e.itype == 2 && e.iMessage == 0 && !body.empty()) {
            testsupport::Sandbox::writeFile(sandbox_.path() + "/soft/Lumidesk.pkg", body);
        }
    });
    refuseRightsOnce();

    click("start_button");
    forgetChanges();  // the screen as built: bar 0, "0 KB/s"
    if (!body.empty()) {
        ASSERT_TRUE(waitUntil([&] { return status() == kNetworkFailure && isShown("continue_button"); })) << status();
        EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "821"}));
        EXPECT_EQ(statusTexts(), (std::vector<std::string>{kDownloading, kNetworkFailure}));
        ASSERT_TRUE(waitUntil([] { return platform::Thread::liveCount() == 0; }));
        servePackage(body);
        recorder_->setHook({});
        refuseRightsOnce();
        click("continue_button");
        waitForRightsRefused();
        EXPECT_EQ(view_->iTotalLength(), static_cast<int64_t>(body.size()));
        EXPECT_EQ(view_->iStartPos(), static_cast<int64_t>(body.size()));
        EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), body), "");
        auto codes = settledCodes(4);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), "815"), 1);
        return;
    }
    waitForRightsRefused();

    EXPECT_EQ(view_->iTotalLength(), 0);
    EXPECT_EQ(view_->iStartPos(), static_cast<int64_t>(body.size()));
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), body), "");
    EXPECT_TRUE(changes(What::Bar).empty()) << "the bar moved";
    EXPECT_DOUBLE_EQ(view_->progressIndicator()->doubleValue(), 0.0);
    for (const auto& c : changes(What::Speed)) EXPECT_EQ(c.text, "") << "the speed was recomputed";
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{kDownloading, kFinished, kRightsRefused}));
    auto codes = settledCodes(2);
    std::sort(codes.begin(), codes.end());  // close together: the tools may record them either way
    EXPECT_EQ(codes, (std::vector<std::string>{"814", "815"}));
}

INSTANTIATE_TEST_SUITE_P(Flow, ZeroLengthTest,
                         ::testing::Values(ZeroLengthCase{"EmptyPackage", false},
                                           ZeroLengthCase{"BodyAfterAZeroLengthProbe", true}),
                         testsupport::caseName);
