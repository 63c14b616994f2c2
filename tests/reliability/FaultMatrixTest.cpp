// The download road against a server that fails in each way it can: what the user sees
// after the fault, that the temporary file holds exactly the bytes the view counted, and
// where the button offered next leads (the whole package, or a clean refusal).
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "platform/headless/HeadlessAuthorization.h"
#include "tests/support/CaseName.h"
#include "tests/support/RoadTest.h"
#include "tests/support/SimSystem.h"
#include "tests/support/StagingRuns.h"
#include "transfer/CurlWrapper.h"

using namespace std::chrono_literals;
using namespace testsupport;  // the road, its buttons and texts
using testsupport::Sandbox;

namespace {

enum class Act { Nothing, StopOnceCounted };  // during the first transfer
enum class Size { Zero, Half, AllButOne };
enum class Special {
    None,
    ChangeBetweenStopAndContinue,
    FullDisk,
    ServerGoneBeforeContinue,
    RefusedConnection,
    IgnoreRangeOnResume
};

struct FaultCase {
    const char* name;
    PackageFault::Kind kind;
    Size after;  // drop and stall: body bytes before the fault; stop: bytes counted first
    Act act;
    Special special;
    const char* status;  // what the user sees once the first attempt settled
    Buttons buttons;
    int transferCode;        // "SyncDownload Return Code:%d" of the first transfer; -1 none
    const char* nextButton;  // the button offered, clicked with the fault gone; nullptr: none
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

int64_t bytesFor(Size s, int64_t size) {
    switch (s) {
        case Size::Zero: return 0;
        case Size::Half: return size / 2;
        case Size::AllButOne: return size - 1;
    }
    return 0;
}

std::string rangeOf(int64_t offset) { return offset == 0 ? "" : "bytes=" + std::to_string(offset) + "-"; }

class FaultMatrix : public RoadTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override {
        const auto& signing = testsupport::sim::signingSet();
        testsupport::sim::makeRoot(sandbox_.root(), "10.15.1", signing.expected);
        std::filesystem::create_directories(sandbox_.packageFolder());
        testsupport::sim::makePackage(served(), signing.expected);
        testsupport::sim::makePackage(sandbox_.path() + "/other.pkg", signing.expected, "no");
        ASSERT_NE(Sandbox::readFile(served()), Sandbox::readFile(sandbox_.path() + "/other.pkg"));
    }
    std::string served() const { return sandbox_.packageFolder() + "/Lumidesk.pkg"; }
};

// The file holds what the view counted, whatever the server did.
void expectFileMatchesCount(Road& road, const char* when) {
    EXPECT_EQ(Road::fileSize(road.temporaryFile()), road.counted()) << when;
}

// A completed download ends here with the rights refused: the temporary file is then the
// downloaded package, untouched by an installation.
void completeAndCompare(Road& road, const std::string& expected) {
    ASSERT_TRUE(road.settleAt(kRightsRefused, 60s)) << "status: " << road.status() << "\n" << road.log();
    EXPECT_EQ(road.shownButtons(), kOnlyContinueInstall);
    EXPECT_EQ(difference(Sandbox::readFile(road.temporaryFile()), expected), "");
    EXPECT_EQ(road.counted(), static_cast<int64_t>(expected.size()));
}

void runCase(const FaultCase& c, Road& road, Sandbox& sandbox, const std::string& served, const std::string& other) {
    const std::string package = Sandbox::readFile(served);
    const int64_t size = static_cast<int64_t>(package.size());
    const bool stalls = c.kind == PackageFault::Kind::Stall;
    // A stop must win over the no-data bound; a stall alone must end by it.
    CurlWrapper::SetStallTimeoutForTesting(stalls && c.act == Act::Nothing ? 2 : 30);

    PackageFault fault;
    fault.kind = c.kind;
    if (c.kind == PackageFault::Kind::Error) fault.status = 404;
    if (c.kind == PackageFault::Kind::Drop || c.kind == PackageFault::Kind::Stall)
        fault.after = bytesFor(c.after, size);
    const bool throttled =
        c.special == Special::ChangeBetweenStopAndContinue || c.special == Special::ServerGoneBeforeContinue;
    sandbox.startServer(fault, throttled ? size : 0);  // throttled: about a second for the package
    if (c.special == Special::RefusedConnection) {
        sandbox.stopServer();  // nobody listens on the port the address names any more
    }
    if (c.special == Special::FullDisk) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(size / 2);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // Rows that go on to the signature check get their rights; the others stop before
    // installing, so that the temporary file can be compared.
    const bool reachesSignatureCheck = c.status == std::string(kInstallFailed);
    if (!reachesSignatureCheck) platform::headless::scriptNextCopyRights(-60006);

    road.openWindow();
    road.click("start_button");
    if (c.act == Act::StopOnceCounted) {
        const int64_t at = bytesFor(c.after, size);
        ASSERT_TRUE(road.waitUntil([&] { return road.status() == kDownloading && road.counted() >= at; }, 30s))
            << road.status();
        const auto stopAt = std::chrono::steady_clock::now();
        road.click("stop_button");
        ASSERT_TRUE(road.settleAt(kStopped)) << road.status();
        // Well inside the no-data bound: the stop itself ended the transfer.
        EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 20s);
    }
    if (c.special == Special::ChangeBetweenStopAndContinue) {
        ASSERT_TRUE(road.settleAt(kStopped)) << road.status();
        EXPECT_GT(road.counted(), 0);
        EXPECT_LT(road.counted(), size);
        std::filesystem::copy_file(other, served, std::filesystem::copy_options::overwrite_existing);
        sandbox.startServer();
        road.click("continue_button");
    }
    if (c.special == Special::ServerGoneBeforeContinue) {
        ASSERT_TRUE(road.waitUntil([&] { return road.counted() > 0; })) << road.status();
        road.click("stop_button");
        ASSERT_TRUE(road.settleAt(kStopped)) << road.status();
        sandbox.stopServer();
        road.click("continue_button");
    }
    if (c.special == Special::IgnoreRangeOnResume) {
        ASSERT_TRUE(road.settleAt(kNetworkFailure)) << road.status();
        expectFileMatchesCount(road, "after the drop");
        PackageFault ignore;
        ignore.kind = PackageFault::Kind::IgnoreRange;
        sandbox.startServer(ignore);
        road.click("continue_button");
    }

    ASSERT_TRUE(road.settleAt(c.status, 60s)) << "status: " << road.status() << "\n" << road.log();
    EXPECT_EQ(road.shownButtons(), c.buttons);
    if (reachesSignatureCheck) {
        // The installation renamed the temporary file to the package file first.
        EXPECT_EQ(Road::fileSize(road.packageFile()), road.counted());
        EXPECT_FALSE(Sandbox::exists(road.temporaryFile()));
    } else {
        expectFileMatchesCount(road, "after the fault");
    }
    if (c.special == Special::ChangeBetweenStopAndContinue) {
        // Started over, never spliced: the file is the package the server holds now.
        EXPECT_EQ(difference(Sandbox::readFile(road.temporaryFile()), Sandbox::readFile(served)), "");
        ASSERT_EQ(sandbox.gets().size(), 2u);
        EXPECT_EQ(sandbox.gets()[1].range, "") << "the continue starts from byte 0";
    }
    const std::string log = road.log();
    if (c.transferCode >= 0) {
        const std::string line = "] SyncDownload Return Code:" + std::to_string(c.transferCode) + "\n";
        EXPECT_NE(log.rfind(line), std::string::npos) << "no " << line << log;
    }
    if (c.special == Special::IgnoreRangeOnResume) {
        // A whole body where a range was asked for: the file started over with it.
        const auto gets = sandbox.gets();
        ASSERT_EQ(gets.size(), 2u);
        EXPECT_EQ(gets[1].range, rangeOf(size / 2));
        EXPECT_EQ(road.counted(), size);
        EXPECT_EQ(difference(Sandbox::readFile(road.temporaryFile()), package), "");
    }
    if (reachesSignatureCheck) {
        for (const auto& t : platform::headless::executedTools())
            EXPECT_TRUE(testsupport::isStagingRun(t.toolPath, t.arguments))
                << "no remover, no installer: " << t.toolPath;
        EXPECT_EQ(log.find("] Installing Lumidesk\n"), std::string::npos);
        EXPECT_FALSE(Sandbox::exists(sandbox.root() + "/Applications/Lumidesk.app"));
    }
    if (c.special == Special::FullDisk) {
        EXPECT_LT(road.counted(), size);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }

    if (!c.nextButton) {
        // No way on: the view offers nothing, and nothing is asked of a server again.
        const size_t asked = sandbox.requests().size();
        road.waitUntil([] { return false; }, 300ms);
        EXPECT_EQ(sandbox.requests().size(), asked);
        return;
    }
    // The bytes after a length far beyond the body belong to another length than the
    // continue's probe gives: it starts over.
    const bool resumes = std::string(c.nextButton) == "continue_button" && c.kind != PackageFault::Kind::Overlength;
    const int64_t resumeAt = resumes ? road.counted() : 0;
    const std::string expected = Sandbox::readFile(served);  // the package as served now
    sandbox.startServer();
    platform::headless::scriptNextCopyRights(-60006);
    const size_t getsBefore = sandbox.gets().size();
    road.click(c.nextButton);
    completeAndCompare(road, expected);
    const auto gets = sandbox.gets();
    ASSERT_EQ(gets.size(), getsBefore + 1);
    EXPECT_EQ(gets.back().range, rangeOf(resumeAt));
}

}  // namespace

TEST_P(FaultMatrix, ShowsTheOutcomeKeepsTheFileInStepAndTheOfferedButtonLeadsOn) {
    const FaultCase c = GetParam();
    const std::string served = this->served(), other = sandbox_.path() + "/other.pkg";
    expectRoadPassesInChild([&] { runCase(c, *this, sandbox_, served, other); }, 150s);
}

using K = PackageFault::Kind;
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMatrix,
    ::testing::Values(
        FaultCase{"DropAtFirstByte", K::Drop, Size::Zero, Act::Nothing, Special::None, kNetworkFailure, kOnlyContinue,
                  18, "continue_button"},
        FaultCase{"DropMidBody", K::Drop, Size::Half, Act::Nothing, Special::None, kNetworkFailure, kOnlyContinue, 18,
                  "continue_button"},
        FaultCase{"DropAtLastByte", K::Drop, Size::AllButOne, Act::Nothing, Special::None, kNetworkFailure,
                  kOnlyContinue, 18, "continue_button"},
        FaultCase{"StallBeforeFirstByte", K::Stall, Size::Zero, Act::Nothing, Special::None, kNetworkFailure,
                  kOnlyContinue, 28, "continue_button"},
        FaultCase{"StallMidBody", K::Stall, Size::Half, Act::Nothing, Special::None, kNetworkFailure, kOnlyContinue, 28,
                  "continue_button"},
        FaultCase{"StopInAStallBeforeFirstByte", K::Stall, Size::Zero, Act::StopOnceCounted, Special::None, kStopped,
                  kOnlyContinue, 42, "continue_button"},
        FaultCase{"StopInAStallMidBody", K::Stall, Size::Half, Act::StopOnceCounted, Special::None, kStopped,
                  kOnlyContinue, 42, "continue_button"},
        // The continue starts over from byte 0 and completes the package.
        FaultCase{"ServerIgnoresRangeOnResume", K::Drop, Size::Half, Act::Nothing, Special::IgnoreRangeOnResume,
                  kRightsRefused, kOnlyContinueInstall, 0, nullptr},
        FaultCase{"ContentChangedBetweenStopAndContinue", K::None, Size::Half, Act::StopOnceCounted,
                  Special::ChangeBetweenStopAndContinue, kRightsRefused, kOnlyContinueInstall, 0, nullptr},
        // Not the package: the probe fails, and nothing is downloaded or installed.
        FaultCase{"ErrorPage", K::Error, Size::Zero, Act::Nothing, Special::None, kNoFile, kNone, -1, nullptr},
        FaultCase{"Redirect", K::Redirect, Size::Zero, Act::Nothing, Special::None, kProbeFailed, kNone, -1, nullptr},
        FaultCase{"LengthFarBeyondTheBody", K::Overlength, Size::Zero, Act::Nothing, Special::None, kNetworkFailure,
                  kOnlyContinue, 18, "continue_button"},
        FaultCase{"RefusedConnection", K::None, Size::Zero, Act::Nothing, Special::RefusedConnection, kProbeFailed,
                  kNone, -1, nullptr},
        FaultCase{"ServerGoneBeforeContinue", K::None, Size::Zero, Act::Nothing, Special::ServerGoneBeforeContinue,
                  kProbeFailed, kNone, -1, nullptr},
        FaultCase{"FullDisk", K::None, Size::Zero, Act::Nothing, Special::FullDisk, kNetworkFailure, kOnlyContinue, 23,
                  "continue_button"}),
    testsupport::caseName);
