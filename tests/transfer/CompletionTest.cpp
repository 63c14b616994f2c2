// When a body transfer is complete, and how far it may write: the answer's own total
// first (its Content-Length), else the probe's length, else the largest package; a
// server that sends more fails the transfer at once, and the file it wrote goes (bytes
// past a bound are never the package).
#include <curl/curl.h>

#include "tests/support/Deadlines.h"
#include "tests/support/LargestPackage.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/TransferFixture.h"
#include "transfer/CurlWrapper.h"

namespace {
using testsupport::kTransferDeadline;
using testsupport::LargestPackage;
constexpr int64_t kBody = 300 * 1000;  // the fixture's package

struct CompletionCase {
    const char* name;
    int64_t probed;     // the length the probe gave
    const char* query;  // how the server answers the GET
    int32_t result;
    int64_t fileBytes;  // what the transfer wrote: always the package's first bytes
    bool startOver;
    int64_t lengthEvent;  // the answer's total, told when a probe (not of 0) said another; -1: none
};

const CompletionCase kCompletionCases[] = {
    {"the probe's length and the body agree", kBody, "", 0, kBody, false, -1},
    // The answer's own Content-Length is the package's length, whatever the probe said;
    // after a probe of 0 the bar stays still, so no length is told.
    {"a probe of 0", 0, "", 0, kBody, false, -1},
    {"a probe of half the body", kBody / 2, "", 0, kBody, false, kBody},
    {"a probe of more than the body", 2 * kBody, "", 0, kBody, false, kBody},
    // Without a length of its own the answer must match the probe's exactly.
    {"a chunked body as long as the probe said", kBody, "fault=chunked", 0, kBody, false, -1},
    {"a chunked body one byte short of the probe", kBody + 1, "fault=chunked", CURLE_RANGE_ERROR, kBody, true, -1},
    {"a chunked body one byte past the probe", kBody - 1, "fault=chunked", CURLE_FILESIZE_EXCEEDED, kBody - 1, true,
     -1},
    // A probe of 0 bounds nothing: the server's clean end decides (the package check
    // guards the installation).
    {"a chunked body after a probe of 0", 0, "fault=chunked", 0, kBody, false, -1},
    // An endless answer stops at twice the bound under test: a broken bound fails at once
    // instead of filling the disk.
    {"a chunked body that never ends", kBody, "fault=endless&stop-after=600000", CURLE_FILESIZE_EXCEEDED, kBody, true,
     -1},
    // Chunked, so libcurl reads past its Content-Length: the probe's length bounds it.
    {"an endless body with a Content-Length beside it", kBody, "fault=endless&after=1000&stop-after=600000",
     CURLE_FILESIZE_EXCEEDED, kBody, true, -1},
    {"a Content-Length beyond the body", kBody, "fault=overlength", CURLE_PARTIAL_FILE, kBody, false,
     kBody + 9 * kBody},
};

}  // namespace

TEST_F(TransferTest, CompleteMeansTheWholeAnswerAndNothingPastIt) {
    ASSERT_EQ(static_cast<int64_t>(kPackageSize), kBody);
    for (const CompletionCase& c : kCompletionCases) {
        SCOPED_TRACE(c.name);
        recorder_.reset();
        std::remove(target().c_str());
        BodyTransferTerms terms;
        terms.package.length = c.probed;
        testsupport::OutputCapture log(STDERR_FILENO);
        EXPECT_EQ(runDownloadToFile(url("Lumidesk.pkg", c.query), 0, kTransferDeadline, terms), c.result);

        const auto events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(isCompletion(events.back()), c.result == 0) << describe(events);
        EXPECT_EQ(progressBytes(events), c.fileBytes);
        if (c.result == CURLE_FILESIZE_EXCEEDED) {
            EXPECT_FALSE(testsupport::Sandbox::exists(target())) << "the bytes up to the bound were left behind";
        } else {
            const std::string written = fileText();
            EXPECT_EQ(static_cast<int64_t>(written.size()), c.fileBytes);
            EXPECT_TRUE(written == package_.substr(0, written.size())) << "the file holds other bytes";
        }
        EXPECT_EQ(terms.startOver, c.startOver);
        int64_t told = -1;
        for (const auto& e : events)
            if (e.itype == 2) told = e.iMessage;
        EXPECT_EQ(told, c.lengthEvent) << describe(events);
        EXPECT_NE(log.text().find("SyncDownload Return Code:" + std::to_string(c.result)), std::string::npos)
            << log.text();
    }
}

// The largest package bounds what no answer announces, and refuses an answer that
// announces more before a byte of it is written. Either way the file goes.
TEST_F(TransferTest, TheLargestPackageBoundsEveryTransfer) {
    struct Case {
        const char* name;
        int64_t largest;
        int64_t probed;
        const char* query;
        int64_t written;
    } cases[] = {
        {"a Content-Length above the largest package", kBody - 1, -1, "", 0},
        {"a Content-Length above it after a probe of 0", kBody - 1, 0, "", 0},
        // Stopped by the server at twice the bound under test.
        {"an endless body after a probe of 0", 200000, 0, "fault=endless&stop-after=400000", 200000},
        {"an endless body without a probe", 200000, -1, "fault=endless&stop-after=400000", 200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LargestPackage largest(c.largest);
        recorder_.reset();
        std::remove(target().c_str());
        BodyTransferTerms terms;
        terms.package.length = c.probed;
        testsupport::OutputCapture log(STDERR_FILENO);
        EXPECT_EQ(runDownloadToFile(url("Lumidesk.pkg", c.query), 0, kTransferDeadline, terms),
                  CURLE_FILESIZE_EXCEEDED);
        const auto events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(isFailedFinal(events.back())) << describe(events);
        EXPECT_EQ(progressBytes(events), c.written);
        EXPECT_FALSE(testsupport::Sandbox::exists(target())) << "the bytes up to the bound were left behind";
        EXPECT_TRUE(terms.startOver);
        EXPECT_NE(log.text().find("SyncDownload Return Code:63"), std::string::npos) << log.text();
    }
}
