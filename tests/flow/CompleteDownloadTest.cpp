// A download from the start click to the start of the installation: what the user sees,
// what the statistics tool hears, what the server is asked and what lands on disk.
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
    EXPECT_EQ(view_->downloadUrl(), server().baseUrl() + "/soft/Lumidesk.pkg");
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

// What the probe says of the length, against honest bodies. A probe of 0, true or not:
// no percentage, no bar and no speed update for the whole transfer, and the completion
// (by the body's own length) still starts the installation. A probe of half or of more
// than the body: the body's own length is the package's; the download completes with
// the bar at 100 and never past it.
struct ProbeLengthCase {
    const char* name;
    size_t body;
    const char* channel;
    bool probedZero;
};
void PrintTo(const ProbeLengthCase& c, std::ostream* os) { *os << c.name; }

class ProbeLengthTest : public DownloadFlowTest, public ::testing::WithParamInterface<ProbeLengthCase> {};

TEST_P(ProbeLengthTest, CompletesWithTheBodysLength) {
    const ProbeLengthCase& c = GetParam();
    const std::string body = packageBytes(c.body, 11);
    servePackage(body);
    startServer(c.body > 0 ? 400 * 1024 : 0);
    writeChannel(c.channel);
    openWindow();
    refuseRightsOnce();

    click("start_button");
    forgetChanges();  // the screen as built: bar 0, "0 KB/s"
    waitForRightsRefused();

    EXPECT_EQ(view_->iStartPos(), static_cast<int64_t>(body.size()));
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), body), "");
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{kDownloading, kFinished, kRightsRefused}));
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "815"}));
    for (const auto& run : runs()) EXPECT_EQ(runOrderProblem(run), "") << describe(run);
    if (c.probedZero) {
        EXPECT_EQ(view_->iTotalLength(), 0);
        EXPECT_TRUE(changes(What::Bar).empty()) << "the bar moved";
        EXPECT_DOUBLE_EQ(view_->progressIndicator()->doubleValue(), 0.0);
        for (const auto& change : changes(What::Speed)) EXPECT_EQ(change.text, "") << "the speed was recomputed";
        return;
    }
    EXPECT_EQ(view_->iTotalLength(), static_cast<int64_t>(body.size()));
    const auto bar = changes(What::Bar);
    ASSERT_FALSE(bar.empty());
    for (const auto& change : bar) EXPECT_LE(change.value, 100.0) << "a full bar before the end";
    EXPECT_DOUBLE_EQ(bar.back().value, 100.0);
}

INSTANTIATE_TEST_SUITE_P(
    Flow, ProbeLengthTest,
    ::testing::Values(ProbeLengthCase{"EmptyPackage", 0, "Lumidesk.pkg", true},
                      ProbeLengthCase{"ProbeOfZero", 300 * 1000, "Lumidesk.pkg?fault=head-length&after=0", true},
                      ProbeLengthCase{"ProbeOfHalf", 300 * 1000, "Lumidesk.pkg?fault=head-length&after=150000", false},
                      ProbeLengthCase{"ProbeOfMore", 300 * 1000, "Lumidesk.pkg?fault=head-length&after=600000", false}),
    testsupport::caseName);

// A server that refuses HEAD: the probe asks for the first byte instead, and the
// download goes on as after any probe.
class RefusedHeadTest : public DownloadFlowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedHeadTest, StillDownloadsThePackage) {
    servePackage(packageBytes(300 * 1000, 12));
    startServer();
    writeChannel(std::string("Lumidesk.pkg?fault=no-head&status=") + GetParam());
    openWindow();
    refuseRightsOnce();

    click("start_button");
    waitForRightsRefused();
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
    EXPECT_EQ(view_->iTotalLength(), static_cast<int64_t>(package_.size()));
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{kChecking, kDownloading, kFinished, kRightsRefused}));
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "815"}));
    const auto r = requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].method, "HEAD");
    EXPECT_EQ(r[1].method, "GET");
    EXPECT_EQ(r[1].range, "bytes=0-0");
    EXPECT_EQ(r[2].method, "GET");
    EXPECT_EQ(r[2].range, "");
    EXPECT_TRUE(hasLogLine(log(), std::string("SyncHead HTTP status:") + GetParam())) << log();
}

INSTANTIATE_TEST_SUITE_P(Flow, RefusedHeadTest, ::testing::Values("501", "405"),
                         [](const auto& testParam) { return std::string("Status") + testParam.param; });
