// A size probe that fails leaves the user no way on: the failure text, no button, no
// bar, no speed label, and "821"; the libcurl code only in the log.
#include <cstdio>

#include "platform/ProgressIndicator.h"
#include "platform/TextField.h"
#include "platform/Thread.h"
#include "tests/flow/FlowFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/LoopbackPort.h"
#include "view/CoreImageView.h"

namespace {

// Three ways for the probe to fail: an answer without a length, a refused connection, and no
// usable address.
enum class Source { NoLength, RefusedPort, NoChannelFile };

struct ProbeFailureCase {
    const char* name;
    Source source;
    const char* statusText;
    const char* logLine;  // the failure's own line
    // False where libcurl itself succeeded and only the length is lacking.
    bool errorCodeLogged;
};
void PrintTo(const ProbeFailureCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class ProbeFailureTest : public DownloadFlowTest, public ::testing::WithParamInterface<ProbeFailureCase> {};

TEST_P(ProbeFailureTest, ShowsTheFailureAndOffersNothing) {
    const ProbeFailureCase& c = GetParam();
    // Served in every case, so the probe can fail only through the source altered below.
    servePackage(packageBytes(200 * 1000, 2));
    startServer();
    if (c.source == Source::NoLength) writeChannel("Lumidesk.pkg?fault=chunked");
    // A named local made in every case, so the port stays refusing until the test ends.
    const testsupport::RefusingLoopbackPort refusing;
    if (c.source == Source::RefusedPort) sandbox_.setDownloadHost("127.0.0.1:" + std::to_string(refusing.port()));
    if (c.source == Source::NoChannelFile) std::remove((sandbox_.path() + "/.config").c_str());
    // Comes after the channel, host and file have been altered, so the window never sees the
    // intact setup.
    openWindow();

    click("start_button");
    ASSERT_TRUE(waitUntil([&] { return status() == c.statusText; })) << status();
    // The text can appear before the worker has ended; the codes, log and events below are read
    // only after it has.
    ASSERT_TRUE(waitUntil([] { return platform::Thread::liveCount() == 0; }));

    EXPECT_EQ(shownButtons(), kNone);
    EXPECT_TRUE(view_->progressIndicator()->isHidden());
    EXPECT_TRUE(view_->speedField()->isHidden());
    EXPECT_FALSE(view_->statusField()->isHidden());
    EXPECT_EQ(settledCodes(2), (std::vector<std::string>{"814", "821"}));
    // No kDownloading in between: the screen goes from checking straight to the failure.
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{kChecking, c.statusText}));

    for (const auto& r : requests())  // the probe's own GET asks for the first byte only
        EXPECT_TRUE(r.method != "GET" || r.range == "bytes=0-0") << "a failed probe is followed by no transfer";
    // The local hides the member function, hence this->. All checks below then read the same copy
    // of the log.
    const std::string log = this->log();
    EXPECT_TRUE(hasLogLine(log, "Webstatic:Download Faild"));
    EXPECT_TRUE(hasLogLine(log, c.logLine)) << log;
    // Matches only directly behind a closing bracket, so the same words further along a line do
    // not count. It is a plain search because the case may also demand that the line is absent.
    EXPECT_EQ(log.find("] Error Code:") != std::string::npos, c.errorCodeLogged);
    // A transfer that ran and failed logs this line, so its absence shows that none was begun.
    EXPECT_EQ(log.find("SyncDownload Return Code"), std::string::npos);
    EXPECT_EQ(fileSize(temporaryFile()), 0) << "the prepared file stays empty";
    const auto allRuns = runs();
    // One probe and no second attempt; it also guards the index below.
    ASSERT_EQ(allRuns.size(), 1u);
    EXPECT_EQ(runOrderProblem(allRuns[0]), "");
}

INSTANTIATE_TEST_SUITE_P(
    Flow, ProbeFailureTest,
    ::testing::Values(ProbeFailureCase{"NoLength", Source::NoLength, "文件不存在，请前往下载新版本Lumidesk下载器",
                                       "Target File does not exists", false},
                      ProbeFailureCase{"RefusedPort", Source::RefusedPort, "下载失败，请直接双击镜像中的APP开始下载",
                                       "Error Code:7", true},
                      // The address is then empty, which libcurl refuses as malformed.
                      ProbeFailureCase{"NoChannelFile", Source::NoChannelFile,
                                       "下载失败，请直接双击镜像中的APP开始下载", "Error Code:3", true}),
    testsupport::caseName);
