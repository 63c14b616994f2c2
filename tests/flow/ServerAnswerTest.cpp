// What servers really answer, met through the window: error statuses and redirects at
// the probe and at the transfer, content that changed between a stop and a continue, a
// server without ranges, and a probe that gets no answer while the user stops. Whatever
// is reported complete is what the server held; every screen offers its way on.

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/MainThread.h"
#include "platform/ProgressIndicator.h"
#include "platform/TextField.h"
#include "tests/flow/FlowFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/LargestPackage.h"
#include "view/CoreImageView.h"

using namespace std::chrono_literals;

namespace {

// The given faults for the first requests, in order (HEAD and GET alike), then none.
std::function<PackageFault(const RecordedRequest&)> inOrder(std::vector<PackageFault> faults) {
    auto next = std::make_shared<std::atomic<size_t>>(0);
    return [faults = std::move(faults), next](const RecordedRequest&) {
        const size_t i = (*next)++;
        return i < faults.size() ? faults[i] : PackageFault{};
    };
}

PackageFault fault(const std::string& text) { return PackageFault::parse(text).value(); }

}  // namespace

// The probe's answer is not the package: 404 and 410 are "no such file", any other
// error status or a redirect is a failed probe with code 22. Nothing is downloaded.
struct ProbeAnswerCase {
    const char* name;
    const char* channel;
    const char* statusText;
    const char* logLine;
};
void PrintTo(const ProbeAnswerCase& c, std::ostream* os) { *os << c.name; }

class ProbeAnswerTest : public DownloadFlowTest, public ::testing::WithParamInterface<ProbeAnswerCase> {};

TEST_P(ProbeAnswerTest, IsAFailedProbe) {
    const ProbeAnswerCase& c = GetParam();
    servePackage(packageBytes(200 * 1000, 31));
    startServer();
    writeChannel(c.channel);
    openWindow();
    click("start_button");
    ASSERT_TRUE(settleAt(c.statusText)) << status();
    EXPECT_EQ(shownButtons(), kNone);
    EXPECT_TRUE(view_->progressIndicator()->isHidden());
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "821"}));
    const std::string log = this->log();
    EXPECT_TRUE(hasLogLine(log, c.logLine)) << log;
    EXPECT_TRUE(
        hasLogLine(log, std::string(c.statusText) == kProbeFailed ? "Error Code:22" : "Target File does not exists"))
        << log;
    EXPECT_EQ(fileSize(temporaryFile()), 0);
    for (const auto& r : requests()) EXPECT_NE(r.method, "GET");
}

INSTANTIATE_TEST_SUITE_P(
    Flow, ProbeAnswerTest,
    ::testing::Values(
        ProbeAnswerCase{"MissingPackage", "missing.pkg", kNoFile, "SyncHead HTTP status:404"},
        // The address is then the folder, whose answer is its 404 page.
        ProbeAnswerCase{"EmptyChannelFile", "", kNoFile, "SyncHead HTTP status:404"},
        ProbeAnswerCase{"Gone", "Lumidesk.pkg?fault=error&status=410", kNoFile, "SyncHead HTTP status:410"},
        ProbeAnswerCase{"ServerError", "Lumidesk.pkg?fault=error&status=500", kProbeFailed, "SyncHead HTTP status:500"},
        ProbeAnswerCase{"Redirect", "Lumidesk.pkg?fault=redirect", kProbeFailed, "SyncHead HTTP status:302"}),
    testsupport::caseName);

// The transfer's answer is an error page, a redirect or a body in a content coding (a
// server that compresses unasked): a failed transfer with the continue button, nothing
// written, never "815"; the continue then fetches the package.
class TransferAnswerTest : public DownloadFlowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TransferAnswerTest, IsAFailedTransferAndTheContinueFetchesThePackage) {
    servePackage(packageBytes(200 * 1000, 32));
    startServer();
    server().setRequestPlan(inOrder({PackageFault{}, fault(GetParam())}));
    openWindow();
    refuseRightsOnce();

    click("start_button");
    ASSERT_TRUE(settleAt(kNetworkFailure)) << status();
    EXPECT_EQ(shownButtons(), kOnlyContinue);
    EXPECT_EQ(fileSize(temporaryFile()), 0) << "the page was written as the package";
    EXPECT_EQ(view_->iStartPos(), 0);
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "821"}));

    click("continue_button");
    waitForRightsRefused();
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
    EXPECT_EQ(settledCodes(4), (std::vector<std::string>{"814", "821", "814", "815"}));
    const char* code = std::string(GetParam()) == "gzip" ? "61" : "22";
    EXPECT_TRUE(hasLogLine(log(), std::string("SyncDownload Return Code:") + code)) << log();
}

INSTANTIATE_TEST_SUITE_P(Flow, TransferAnswerTest,
                         ::testing::Values("error:500", "error:404", "error:503", "redirect", "gzip"),
                         [](const auto& testParam) {
                             std::string name = testParam.param;
                             name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
                             return name;
                         });

// Content that changed between a stop and a continue is never joined to the old bytes:
// the continue's probe compares length and validator, and the download starts over
// from byte 0 with the bar at 0. Without a validator nothing proves the content is the
// same, so a continue starts over then too.
struct ChangedContentCase {
    const char* name;
    bool changed;
    bool sameLength;
    bool etag;
    bool lastModified;
    bool resumes;  // the continue asks for the rest
    bool weakEtag = false;
};
void PrintTo(const ChangedContentCase& c, std::ostream* os) { *os << c.name; }

class ChangedContentTest : public DownloadFlowTest, public ::testing::WithParamInterface<ChangedContentCase> {};

TEST_P(ChangedContentTest, IsNeverSplicedToTheOldBytes) {
    const ChangedContentCase& c = GetParam();
    servePackage(packageBytes(600 * 1000, 41));
    startServer(300 * 1024);
    server().setValidators(c.etag, c.lastModified, c.weakEtag);
    openWindow();
    refuseRightsOnce();

    ASSERT_NO_FATAL_FAILURE(startThenStopPartWay());
    const int64_t counted = view_->iStartPos();

    std::string served = package_;
    if (c.changed) {
        served = packageBytes(c.sameLength ? package_.size() : 450 * 1000, 42);
        const std::string path = sandbox_.path() + "/soft/Lumidesk.pkg";
        ASSERT_TRUE(uploadLater(path, served));
    }
    server().clearRequests();
    forgetChanges();
    click("continue_button");
    EXPECT_EQ(shownButtons(), kOnlyStop);
    waitForRightsRefused();

    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), served), "");
    EXPECT_EQ(view_->iStartPos(), static_cast<int64_t>(served.size()));
    auto codes = settledCodes(2);
    EXPECT_EQ(codes, (std::vector<std::string>{"814", "815"})) << "one 814 for the start, none for the continue";
    const auto r = requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].method, "GET");
    const auto bar = changes(ScreenChange::What::Bar);
    ASSERT_FALSE(bar.empty());
    if (c.resumes) {
        EXPECT_EQ(r[1].range, "bytes=" + std::to_string(counted) + "-");
        EXPECT_FALSE(r[1].ifRange.empty()) << "the rest only while the content is still the probed one";
        EXPECT_NE(r[1].ifRange.rfind("W/", 0), 0u) << "a weak tag validates no range";
        EXPECT_GT(bar.front().value, 0.0);
    } else {
        EXPECT_EQ(r[1].range, "") << "the download starts over";
        EXPECT_EQ(bar.front().value, 0.0) << "the bar starts from 0";
        EXPECT_EQ(bar.front().counted, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flow, ChangedContentTest,
    ::testing::Values(ChangedContentCase{"UnchangedWithValidators", false, true, true, true, true},
                      ChangedContentCase{"SameLengthWithETag", true, true, true, true, false},
                      ChangedContentCase{"OtherLengthWithETag", true, false, true, true, false},
                      ChangedContentCase{"SameLengthWithLastModifiedOnly", true, true, false, true, false},
                      ChangedContentCase{"SameLengthWithoutValidator", true, true, false, false, false},
                      ChangedContentCase{"OtherLengthWithoutValidator", true, false, false, false, false},
                      ChangedContentCase{"UnchangedWithoutValidator", false, true, false, false, false},
                      // A weak tag never validates a range: the date does, or nothing.
                      ChangedContentCase{"UnchangedWithWeakETagAndLastModified", false, true, true, true, true, true},
                      ChangedContentCase{"ChangedWithWeakETagAndLastModified", true, true, true, true, false, true},
                      ChangedContentCase{"UnchangedWithWeakETagOnly", false, true, true, false, false, true}),
    testsupport::caseName);

// The continue's ranged answer is not the rest of the package the file began: a 206 for
// a stale If-Range with the new content's validators (the package changed between the
// continue's probe and its request), or a 206 from another offset. The package is
// fetched again from byte 0 at once: no failure on the screen, no "821", never joined.
struct RefusedRangeCase {
    const char* name;
    const char* fault;
    bool changes;  // the package changes just before the continue's ranged request is answered
};
void PrintTo(const RefusedRangeCase& c, std::ostream* os) { *os << c.name; }

class RefusedRangeTest : public DownloadFlowTest, public ::testing::WithParamInterface<RefusedRangeCase> {};

TEST_P(RefusedRangeTest, StartsOverAtOnceWithoutAFailure) {
    const RefusedRangeCase& c = GetParam();
    servePackage(packageBytes(600 * 1000, 45));
    startServer(300 * 1024);
    openWindow();
    refuseRightsOnce();
    ASSERT_NO_FATAL_FAILURE(startThenStopPartWay());
    const int64_t counted = view_->iStartPos();

    const std::string path = sandbox_.path() + "/soft/Lumidesk.pkg";
    const std::string served = c.changes ? packageBytes(package_.size(), 46) : package_;
    std::atomic<bool> changed{false};
    server().setRequestPlan([&, fault = fault(c.fault)](const RecordedRequest& r) {
        if (r.method != "GET" || r.range.empty()) return PackageFault{};
        if (c.changes && !changed.exchange(true)) uploadLater(path, served);
        return fault;
    });
    server().clearRequests();
    forgetChanges();
    click("continue_button");
    waitForRightsRefused();
    server().setRequestPlan({});  // it refers to this test's locals

    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), served), "") << "old and new were joined";
    EXPECT_EQ(view_->iStartPos(), static_cast<int64_t>(served.size()));
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{kDownloading, kFinished, kRightsRefused}));
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "815"})) << "no 821";
    const auto r = requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].method, "HEAD");
    EXPECT_EQ(r[1].range, "bytes=" + std::to_string(counted) + "-");
    EXPECT_EQ(r[2].range, "") << "the package from its first byte";
    const auto bar = changes(ScreenChange::What::Bar);
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.front().value, 0.0) << "the bar starts from 0";
    for (const auto& run : runs()) EXPECT_EQ(runOrderProblem(run), "") << describe(run);
}

INSTANTIATE_TEST_SUITE_P(Flow, RefusedRangeTest,
                         ::testing::Values(RefusedRangeCase{"StaleIfRangeWithNewValidators", "stale-range", true},
                                           RefusedRangeCase{"FromAnEarlierOffset", "other-range", false},
                                           RefusedRangeCase{"WithoutTheProbesTagAfterAChange", "bare-range", true},
                                           RefusedRangeCase{"EndingBeforeItsTotal", "short-range:1000", false}),
                         testsupport::caseName);

// A server that ignores Range answers the continue with the whole body: the file starts
// over from byte 0 and the download completes, instead of failing on every continue.
TEST_F(DownloadFlowTest, AServerWithoutRangesStartsTheContinueOverFromTheFirstByte) {
    servePackage(packageBytes(600 * 1000, 43));
    startServer(300 * 1024);
    writeChannel("Lumidesk.pkg?fault=ignore-range");
    openWindow();
    refuseRightsOnce();

    ASSERT_NO_FATAL_FAILURE(startThenStopPartWay());
    const int64_t counted = view_->iStartPos();
    forgetChanges();

    click("continue_button");
    waitForRightsRefused();
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "815"}));
    const auto r = requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[3].range, "bytes=" + std::to_string(counted) + "-");
    const auto bar = changes(ScreenChange::What::Bar);
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.front().value, 0.0) << "the bar starts from 0";
    for (const auto& run : runs()) EXPECT_EQ(runOrderProblem(run), "") << describe(run);
}

// A probe of 0 before an endless body: the transfer fails at the largest package, the
// screen as for any failed transfer, and the bytes up to the bound are gone; the continue
// then asks for the package from byte 0. The endless body ends at twice the bound.
TEST_F(DownloadFlowTest, ATransferEndedAtItsBoundLeavesNothingAndTheContinueStartsFromTheFirstByte) {
    constexpr int64_t kLargest = 400 * 1000;
    servePackage(packageBytes(300 * 1000, 47));
    startServer();
    PackageFault endless = fault("endless");
    endless.stopAfter = 2 * kLargest;
    server().setRequestPlan(inOrder({fault("head-length:0"), endless}));
    const testsupport::LargestPackage largest(kLargest);
    openWindow();
    refuseRightsOnce();

    click("start_button");
    forgetChanges();  // the screen as built: bar 0
    ASSERT_TRUE(settleAt(kNetworkFailure)) << status();
    EXPECT_EQ(shownButtons(), kOnlyContinue);
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "821"}));
    EXPECT_FALSE(testsupport::Sandbox::exists(temporaryFile())) << "the bytes up to the bound were left behind";
    EXPECT_TRUE(hasLogLine(log(), "SyncDownload Return Code:63")) << log();
    EXPECT_TRUE(changes(ScreenChange::What::Bar).empty()) << "the bar moved after a probe of 0";

    server().clearRequests();
    click("continue_button");
    waitForRightsRefused();
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
    EXPECT_EQ(view_->iStartPos(), static_cast<int64_t>(package_.size()));
    const auto r = requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].method, "HEAD");
    EXPECT_EQ(r[1].method, "GET");
    EXPECT_EQ(r[1].range, "") << "the continue asks for the package from byte 0";
    EXPECT_EQ(settledCodes(4), (std::vector<std::string>{"814", "821", "814", "815"}));
    for (const auto& run : runs()) EXPECT_EQ(runOrderProblem(run), "") << describe(run);
}

// A continue whose HEAD tells nothing (a 200 without a length from a cache) probes with
// the first byte, which names the same package: the download goes on from the bytes it
// has instead of ending at "no such file".
TEST_F(DownloadFlowTest, AContinueWhoseHeadGivesNoLengthResumesThroughTheFirstByte) {
    servePackage(packageBytes(600 * 1000, 48));
    startServer(300 * 1024);
    openWindow();
    refuseRightsOnce();
    ASSERT_NO_FATAL_FAILURE(startThenStopPartWay());
    const int64_t counted = view_->iStartPos();

    server().setRequestPlan(
        [](const RecordedRequest& r) { return r.method == "HEAD" ? fault("head-unsized") : PackageFault{}; });
    server().clearRequests();
    click("continue_button");
    waitForRightsRefused();
    server().setRequestPlan({});
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "815"}));
    const auto r = requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].method, "HEAD");
    EXPECT_EQ(r[1].range, "bytes=0-0");
    EXPECT_EQ(r[2].range, "bytes=" + std::to_string(counted) + "-") << "the stopped download goes on";
}

// The probe gets no answer; the user stops: the probe ends at once with the stopped
// screen, and the continue downloads with the bar and the stop button on screen.
TEST_F(DownloadFlowTest, AStopWhileTheProbeHangsStopsAtOnceAndTheContinueDownloads) {
    servePackage(packageBytes(300 * 1000, 44));
    startServer(600 * 1024);
    server().setRequestPlan(inOrder({fault("hang")}));
    openWindow();
    refuseRightsOnce();

    click("start_button");
    ASSERT_TRUE(waitUntil([&] { return !requests().empty(); }));
    click("stop_button");
    // Well within the 30 s after which a stalled probe gives up by itself.
    ASSERT_TRUE(settleAt(kStopped, 10s)) << status();
    EXPECT_EQ(shownButtons(), kOnlyContinue);
    EXPECT_FALSE(view_->progressIndicator()->isHidden());
    EXPECT_TRUE(hasLogLine(log(), "SyncHead stopped")) << log();

    std::atomic<int> hiddenWhileRunning{0};
    recorder_->setHook([&](const RecordedEvent& e) {
        if (e.itype != 1 || e.iMessage == 0) return;
        // On the worker, inside the block's event: the screen as the user sees it now.
        auto look = [&] {
            if (view_->progressIndicator()->isHidden() || !isShown("stop_button")) ++hiddenWhileRunning;
        };
        platform::performOnMainThreadAndWait(look);
    });
    click("continue_button");
    waitForRightsRefused();
    EXPECT_EQ(hiddenWhileRunning.load(), 0) << "the bar or the stop button went while the transfer ran";
    EXPECT_EQ(difference(testsupport::Sandbox::readFile(temporaryFile()), package_), "");
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "815"}));
    const auto allRuns = runs();
    ASSERT_EQ(allRuns.size(), 2u);
    EXPECT_TRUE(isStoppedFinal(allRuns[0].back()));
    for (const auto& run : allRuns) EXPECT_EQ(runOrderProblem(run), "") << describe(run);
}
