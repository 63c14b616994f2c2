// Stop and continue, a broken connection and continue, and a user who clicks stop and
// continue as fast as the buttons appear: the package ends up whole every time.
#include <algorithm>
#include <atomic>

#include "platform/MainThread.h"
#include "platform/ProgressIndicator.h"
#include "platform/TextField.h"
#include "platform/Thread.h"
#include "platform/headless/Headless.h"
#include "tests/flow/FlowFixture.h"
#include "tests/support/CaseName.h"
#include "view/CoreImageView.h"

using namespace std::chrono_literals;

namespace {
bool isFinal(const RecordedEvent& e) { return isCompletion(e) || isStoppedFinal(e) || isFailedFinal(e); }
}  // namespace

TEST_F(DownloadFlowTest, StopThenContinueResumesFromTheCountedBytes) {
    servePackage(packageBytes(600 * 1000, 5));
    startServer(300 * 1024);
    openWindow();
    refuseRightsOnce();

    click("start_button");
    ASSERT_TRUE(waitUntil([&] { return view_->iStartPos() > 100 * 1000; }));
    click("stop_button");
    EXPECT_EQ(shownButtons(), kOnlyContinue);
    ASSERT_TRUE(waitUntil([&] { return status() == kStopped; })) << status();
    const int64_t counted = view_->iStartPos();
    EXPECT_LT(counted, static_cast<int64_t>(package_.size()));
    EXPECT_EQ(fileSize(temporaryFile()), counted) << "the file holds exactly the counted bytes";
    EXPECT_EQ(settledCodes(1), std::vector<std::string>{"814"});

    click("continue_button");
    EXPECT_EQ(shownButtons(), kOnlyStop);
    waitForRightsRefused();

    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "815"})) << "a continue after a stop is no new start";
    const auto r = requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].method, "HEAD");
    EXPECT_EQ(r[1].range, "");
    EXPECT_EQ(r[2].method, "HEAD") << "the continue probes again";
    EXPECT_EQ(r[3].method, "GET");
    EXPECT_EQ(r[3].range, "bytes=" + std::to_string(counted) + "-");
    EXPECT_EQ(statusTexts(),
              (std::vector<std::string>{kChecking, kDownloading, kStopped, kDownloading, kFinished, kRightsRefused}));
    const std::string log = this->log();
    EXPECT_TRUE(hasLogLine(log, "SyncDownload Return Code:23"));
    for (const auto& run : runs()) EXPECT_EQ(runOrderProblem(run), "");
}

TEST_F(DownloadFlowTest, ABrokenConnectionThenContinueResumesAndReportsANewStart) {
    constexpr int64_t kCut = 200 * 1000;
    servePackage(packageBytes(300 * 1000, 9));
    startServer();
    // Every response breaks after 200 000 bytes of its own; the resumed one is shorter.
    writeChannel("Lumidesk.pkg?fault=drop&after=" + std::to_string(kCut));
    openWindow();
    refuseRightsOnce();

    click("start_button");
    ASSERT_TRUE(waitUntil([&] { return status() == kNetworkFailure; })) << status();
    EXPECT_EQ(shownButtons(), kOnlyContinue);
    EXPECT_EQ(view_->iStartPos(), kCut);
    EXPECT_EQ(fileSize(temporaryFile()), kCut);
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "821"}));

    click("continue_button");
    EXPECT_EQ(shownButtons(), kOnlyStop);
    waitForRightsRefused();

    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
    EXPECT_EQ(settledCodes(4), (std::vector<std::string>{"814", "821", "814", "815"}));
    const auto r = requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1].range, "");
    EXPECT_EQ(r[3].method, "GET");
    EXPECT_EQ(r[3].range, "bytes=" + std::to_string(kCut) + "-");
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{kChecking, kDownloading, kNetworkFailure, kDownloading,
                                                       kFinished, kRightsRefused}));
    for (const auto& run : runs()) EXPECT_EQ(runOrderProblem(run), "");
}

// Clicks with nothing but one turn of the main loop between them: stop, continue, stop,
// continue, in rounds at these byte counts (0: while the first probe still runs). At
// every final event the file must hold exactly the counted bytes, no two transfers may
// be between their start and final events at once, and only the last continue's worker
// may run to the end.
struct RapidClicksCase {
    const char* name;
    std::vector<int64_t> roundsAt;
};
void PrintTo(const RapidClicksCase& c, std::ostream* os) { *os << c.name; }

class RapidClicksTest : public DownloadFlowTest, public ::testing::WithParamInterface<RapidClicksCase> {};

TEST_P(RapidClicksTest, NeverLeaveTwoWritersOrAPartedCount) {
    servePackage(packageBytes(800 * 1000, 13));
    startServer(400 * 1024);
    openWindow();

    std::atomic<int> open{0}, mostOpen{0}, mismatches{0};
    recorder_->setHook([&](const RecordedEvent& e) {
        if (e.itype == 16) {
            const int now = ++open;
            int seen = mostOpen.load();
            while (now > seen && !mostOpen.compare_exchange_weak(seen, now)) {}
        } else if (e.identifier != -1 && isFinal(e)) {
            --open;
            // The view handled this event before us: its count is final for this transfer.
            if (fileSize(temporaryFile()) != view_->iStartPos()) ++mismatches;
        }
    });
    refuseRightsOnce();

    click("start_button");
    for (const int64_t after : GetParam().roundsAt) {
        if (after == 0)
            turnOnce();
        else
            ASSERT_TRUE(waitUntil([&] { return view_->iStartPos() > after; })) << "round after " << after;
        click("stop_button");
        turnOnce();
        click("continue_button");
        turnOnce();
        click("stop_button");
        turnOnce();
        click("continue_button");
    }
    waitForRightsRefused();

    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
    EXPECT_EQ(view_->iStartPos(), static_cast<int64_t>(package_.size()));
    EXPECT_EQ(mostOpen.load(), 1) << "two transfers wrote at the same time";
    EXPECT_EQ(mismatches.load(), 0) << "the file and the counted bytes parted";
    EXPECT_EQ(open.load(), 0);
    const auto allRuns = runs();
    EXPECT_EQ(allRuns.size(), 1 + 2 * GetParam().roundsAt.size()) << "one worker per start and continue";
    for (const auto& run : allRuns) EXPECT_EQ(runOrderProblem(run), "") << describe(run);
    for (size_t i = 0; i + 1 < allRuns.size(); ++i)
        EXPECT_TRUE(isStoppedFinal(allRuns[i].back())) << "every earlier worker was stopped: run " << i;
    ASSERT_FALSE(allRuns.empty());
    EXPECT_TRUE(isCompletion(allRuns.back().back()));
    // Each request asks for the bytes from what the file held when its transfer began. A
    // worker stopped before or during its probe asks for nothing.
    std::vector<RecordedRequest> gets;
    for (const auto& r : requests())
        if (r.method == "GET") gets.push_back(r);
    std::vector<std::vector<RecordedEvent>> transferRuns;
    for (const auto& run : allRuns)
        if (run.front().itype == 2) transferRuns.push_back(run);
    ASSERT_EQ(gets.size(), transferRuns.size());
    int64_t held = 0;
    for (size_t i = 0; i < gets.size(); ++i) {
        EXPECT_EQ(gets[i].range, held == 0 ? std::string() : "bytes=" + std::to_string(held) + "-") << "request " << i;
        held += progressBytes(transferRuns[i]);
    }
    EXPECT_EQ(held, static_cast<int64_t>(package_.size()));
    const auto codes = settledCodes(2);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), "814");
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "815"), 1);
}

INSTANTIATE_TEST_SUITE_P(Flow, RapidClicksTest,
                         ::testing::Values(RapidClicksCase{"WhileTheFirstProbeRuns", {0}},
                                           RapidClicksCase{"WhileDataFlows", {150 * 1000, 300 * 1000, 450 * 1000}}),
                         testsupport::caseName);

// Nothing arrives, so no block can end the transfer: the stop still takes effect.
TEST_F(DownloadFlowTest, AStopWhileTheConnectionStallsStillStops) {
    constexpr int64_t kStall = 200 * 1000;
    servePackage(packageBytes(300 * 1000, 21));
    startServer();
    writeChannel("Lumidesk.pkg?fault=stall&after=" + std::to_string(kStall));
    openWindow();
    refuseRightsOnce();

    click("start_button");
    ASSERT_TRUE(waitUntil([&] { return view_->iStartPos() == kStall; }));
    click("stop_button");
    ASSERT_TRUE(waitUntil([&] { return status() == kStopped; })) << status();
    EXPECT_EQ(fileSize(temporaryFile()), kStall);

    click("continue_button");
    waitForRightsRefused();
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
    const auto r = requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[3].range, "bytes=" + std::to_string(kStall) + "-");
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "815"}));
}

// The continue probes again: with the server gone that is a probe failure, which leaves
// no way on, and the bytes so far stay in the file.
TEST_F(DownloadFlowTest, AContinueWhoseProbeFailsKeepsTheBytesAndOffersNothing) {
    servePackage(packageBytes(600 * 1000, 8));
    startServer(300 * 1024);
    openWindow();

    click("start_button");
    ASSERT_TRUE(waitUntil([&] { return view_->iStartPos() > 100 * 1000; }));
    click("stop_button");
    ASSERT_TRUE(waitUntil([&] { return status() == kStopped; })) << status();
    const int64_t counted = view_->iStartPos();
    const std::string kept = testsupport::Sandbox::readFile(temporaryFile());
    server().stop();

    click("continue_button");
    ASSERT_TRUE(waitUntil([&] { return status() == "下载失败，请直接双击镜像中的APP开始下载"; })) << status();
    ASSERT_TRUE(waitUntil([] { return platform::Thread::liveCount() == 0; }));
    EXPECT_EQ(shownButtons(), kNone);
    EXPECT_TRUE(view_->progressIndicator()->isHidden());
    EXPECT_TRUE(view_->speedField()->isHidden());
    EXPECT_EQ(view_->iStartPos(), counted);
    EXPECT_EQ(testsupport::Sandbox::readFile(temporaryFile()), kept);
    EXPECT_EQ(difference(kept, package_.substr(0, static_cast<size_t>(counted))), "");
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "821"}));
    EXPECT_TRUE(hasLogLine(log(), "Error Code:7"));
}

// A stop that comes after the last block can no longer end the transfer: it completes
// and the installation starts. A continue clicked in that moment must not download and
// install a second time.
TEST_F(DownloadFlowTest, AContinueAfterTheLastBlockStartsNoSecondInstallation) {
    servePackage(packageBytes(300 * 1000, 17));
    startServer(600 * 1024);
    openWindow();
    std::atomic<bool> clicked{false};
    recorder_->setHook([&](const RecordedEvent& e) {
        if (e.itype != 1 || e.iMessage == 0 || view_->iStartPos() != static_cast<int64_t>(package_.size())) return;
        // Inside the last block's event, on the worker: the user clicks stop, then continue.
        auto clicks = [&] {
            click("stop_button");
            click("continue_button");
            clicked = true;
        };
        platform::performOnMainThreadAndWait(clicks);
    });
    refuseRightsOnce();

    click("start_button");
    ASSERT_TRUE(waitUntil([&] {
        return clicked.load() && platform::Thread::liveCount() == 0 &&
               (status() == kRightsRefused || status() == kInstallFailed);
    })) << status();
    platform::headless::runFor(std::chrono::milliseconds(300));  // a second worker would have begun
    ASSERT_TRUE(waitUntil([] { return platform::Thread::liveCount() == 0; }));

    auto codes = settledCodes(2);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "815"), 1) << "the package was handed over twice";
    EXPECT_EQ(status(), kRightsRefused);
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
}

// Stop and continue clicked while the older worker's last texts are still on their way to
// the screen: what that worker ends with (its stop, a connection that broke off, a failed
// probe) is not shown over the newer worker's screen, as its buttons are not.
enum class OlderEnd { Stopped, BrokeOff, ProbeFailed };
struct OlderWorkerCase {
    const char* name;
    OlderEnd end;
};
void PrintTo(const OlderWorkerCase& c, std::ostream* os) { *os << c.name; }

class OlderWorkerTest : public DownloadFlowTest, public ::testing::WithParamInterface<OlderWorkerCase> {};

TEST_P(OlderWorkerTest, ItsLastTextLeavesTheNewerWorkersScreenAlone) {
    const OlderEnd end = GetParam().end;
    servePackage(packageBytes(400 * 1000, 6));
    startServer(end == OlderEnd::Stopped ? 300 * 1024 : 0);
    // Only the first worker's request fails: a 404 at the probe, or a body that breaks off
    // before its first byte (no block, so the worker never waits for the main thread).
    auto first = std::make_shared<std::atomic<bool>>(true);
    server().setRequestPlan([first, end](const RecordedRequest& r) {
        if (end == OlderEnd::ProbeFailed && r.method == "HEAD" && first->exchange(false))
            return PackageFault::parse("error:404").value();
        if (end == OlderEnd::BrokeOff && r.method == "GET" && first->exchange(false))
            return PackageFault::parse("drop:0").value();
        return PackageFault{};
    });
    openWindow();
    std::atomic<bool> failed{false};
    recorder_->setHook([&](const RecordedEvent& e) {
        if (e.itype == 32 || isFailedFinal(e)) failed = true;
    });
    refuseRightsOnce();

    click("start_button");
    if (end == OlderEnd::Stopped) {
        ASSERT_TRUE(waitUntil([&] { return view_->iStartPos() > 100 * 1000; }));
    } else {
        // The main loop does not turn meanwhile: the failure's texts wait in its queue.
        ASSERT_TRUE(testsupport::waitFor([&] { return failed.load(); }, testsupport::kProcessDeadline));
    }
    forgetChanges();
    // One turn of the user's hand: the older worker's end is shown only after both clicks.
    click("stop_button");
    click("continue_button");
    waitForRightsRefused();

    EXPECT_EQ(statusTexts(), (std::vector<std::string>{kDownloading, kFinished, kRightsRefused}));
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
    const auto allRuns = runs();
    ASSERT_EQ(allRuns.size(), 2u);
    EXPECT_TRUE(isCompletion(allRuns.back().back()));
}

INSTANTIATE_TEST_SUITE_P(Flow, OlderWorkerTest,
                         ::testing::Values(OlderWorkerCase{"Stopped", OlderEnd::Stopped},
                                           OlderWorkerCase{"ConnectionBrokeOff", OlderEnd::BrokeOff},
                                           OlderWorkerCase{"ProbeFailed", OlderEnd::ProbeFailed}),
                         testsupport::caseName);
