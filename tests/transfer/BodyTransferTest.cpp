// The body transfer into the temporary file: what reaches the file, what the server is
// asked for, the events and the log line, for answers that complete and answers that fail.
#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/Deadlines.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/TransferFixture.h"
#include "transfer/CurlWrapper.h"

namespace {
using testsupport::kTransferDeadline;

struct CompleteCase {
    const char* name;
    const char* file;
    const char* query;
    size_t prefilled;      // bytes of the package already in the file; the offset
    const char* range;     // the Range header the server must see
    const char* contains;  // text of the answer that must be in the file (pages); nullptr: the package
};

const CompleteCase kCompleteCases[] = {
    {"whole package", "Lumidesk.pkg", "", 0, "", nullptr},
    {"resumed package", "Lumidesk.pkg", "", 123457, "bytes=123457-", nullptr},
    {"last byte", "Lumidesk.pkg", "", 299999, "bytes=299999-", nullptr},
    {"empty package", "empty.pkg", "", 0, "", ""},
};

struct FailedCase {
    const char* name;
    const char* query;  // nullptr: a refused connection
    size_t prefilled;
    int32_t result;
    long stallSeconds;
    int64_t received;  // bytes the transfer adds to the file
};

const FailedCase kFailedCases[] = {
    {"dropped connection", "fault=drop&after=50000", 0, CURLE_PARTIAL_FILE, 30, 50000},
    {"dropped resumed connection", "fault=drop&after=7000", 1000, CURLE_PARTIAL_FILE, 30, 7000},
    {"refused connection", nullptr, 0, CURLE_COULDNT_CONNECT, 30, 0},
    {"length beyond the body", "fault=overlength", 0, CURLE_PARTIAL_FILE, 30, 300000},
    {"stalled connection", "fault=stall&after=40000", 0, CURLE_OPERATION_TIMEDOUT, 1, 40000},
};

}  // namespace

TEST_F(TransferTest, CompleteTransferWritesTheAnswerFromTheOffset) {
    for (const CompleteCase& c : kCompleteCases) {
        SCOPED_TRACE(c.name);
        recorder_.reset();
        server().clearRequests();
        std::remove(target().c_str());
        if (c.prefilled > 0) testsupport::Sandbox::writeFile(target(), package_.substr(0, c.prefilled));
        const std::string address = url(c.file, c.query);

        // The probe's length and the bytes that the transfer writes agree, pages included.
        ASSERT_EQ(CurlWrapper::SyncHead(address), 0);
        const int64_t probed = recorder_.events().at(0).iMessage;
        recorder_.reset();
        server().clearRequests();

        testsupport::OutputCapture log(STDERR_FILENO);
        EXPECT_EQ(runDownloadToFile(address, static_cast<int64_t>(c.prefilled), kTransferDeadline), 0);
        const auto events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        EXPECT_TRUE(isCompletion(events.back()));
        EXPECT_NE(events.front().identifier, 0);

        const std::string written = fileText();
        if (c.contains) {
            EXPECT_NE(written.find(c.contains), std::string::npos) << written;
            EXPECT_EQ(static_cast<int64_t>(written.size()), probed);
        } else {
            EXPECT_TRUE(written == package_.substr(0, std::string(c.file) == "empty.pkg" ? 0 : std::string::npos))
                << "file of " << written.size() << " bytes differs from the package";
        }
        EXPECT_EQ(progressBytes(events), static_cast<int64_t>(written.size() - c.prefilled));

        const auto requests = server().requests();
        ASSERT_EQ(requests.size(), 1u);  // a redirect is not followed
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].range, c.range);
        EXPECT_NE(log.text().find("SyncDownload Return Code:0"), std::string::npos);
    }
}

TEST_F(TransferTest, FailedTransferEndsWithTheFailedFinalEvent) {
    for (const FailedCase& c : kFailedCases) {
        SCOPED_TRACE(c.name);
        recorder_.reset();
        std::remove(target().c_str());
        if (c.prefilled > 0) testsupport::Sandbox::writeFile(target(), package_.substr(0, c.prefilled));
        CurlWrapper::SetStallTimeoutForTesting(c.stallSeconds);
        std::string address = url("Lumidesk.pkg", c.query ? c.query : "");
        const testsupport::RefusingLoopbackPort refusing;
        if (!c.query) address = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/soft/Lumidesk.pkg";

        testsupport::OutputCapture log(STDERR_FILENO);
        EXPECT_EQ(runDownloadToFile(address, static_cast<int64_t>(c.prefilled), kTransferDeadline), c.result);
        const auto events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        EXPECT_TRUE(isFailedFinal(events.back())) << describe(events);
        EXPECT_EQ(events.front().itype, 16);
        EXPECT_EQ(progressBytes(events), c.received);
        const std::string written = fileText();
        EXPECT_EQ(written.size(), c.prefilled + static_cast<size_t>(c.received));
        EXPECT_TRUE(written == package_.substr(0, written.size()));
        EXPECT_NE(log.text().find("SyncDownload Return Code:" + std::to_string(c.result)), std::string::npos)
            << log.text();
    }
}

TEST_F(TransferTest, FileThatCannotBeOpenedEndsAsAFailedTransferWithoutARequest) {
    testsupport::OutputCapture log(STDERR_FILENO);
    // A missing download folder is made again; one whose own folder is missing too is not.
    const std::string path = sandbox_.path() + "/no-such-folder/CVInst/Lumidesk.tmp";
    EXPECT_EQ(CurlWrapper::SyncDownloadToFile(url("Lumidesk.pkg"), path, 0), CURLE_WRITE_ERROR);
    const auto events = recorder_.events();
    ASSERT_EQ(events.size(), 1u) << describe(events);
    EXPECT_TRUE(isFailedFinal(events[0]));
    EXPECT_EQ(events[0].iMessage, ENOENT) << "the system's reason";
    EXPECT_NE(events[0].identifier, 0);
    EXPECT_TRUE(server().requests().empty());
    EXPECT_NE(log.text().find("cannot open the target file"), std::string::npos) << log.text();
    EXPECT_FALSE(testsupport::Sandbox::exists(path));
}

// A full disk, made by a file size limit in a child process (the test keeps its limits).
// The block that does not fit is reported with the count that reached the file, then
// the transfer fails; the file holds exactly the counted bytes.
TEST_F(TransferTest, ShortWriteReportsTheShortCountThenFails) {
    constexpr size_t kLimit = 100000;
    const std::string report = sandbox_.path() + "/child-report.txt";
    testsupport::ChildProcess child(
        {LUMIDESK_SHORT_WRITE_CHILD, url("Lumidesk.pkg"), target(), std::to_string(kLimit), report});
    ASSERT_TRUE(child.waitForExit(std::chrono::seconds(120))) << child.output();
    ASSERT_EQ(child.exitStatus(), 0) << child.output();

    std::ifstream in(report);
    int result = 0;
    in >> result;
    std::vector<RecordedEvent> events;
    RecordedEvent e;
    while (in >> e.itype >> e.status >> e.iMessage) {
        e.identifier = 1;  // not reported; one transfer
        events.push_back(e);
    }
    EXPECT_EQ(result, CURLE_WRITE_ERROR);
    EXPECT_EQ(bodyOrderProblem(events), "");
    ASSERT_GE(events.size(), 3u) << describe(events);
    EXPECT_TRUE(isFailedFinal(events.back()));
    EXPECT_EQ(progressBytes(events), static_cast<int64_t>(kLimit));
    EXPECT_EQ(fileText(), package_.substr(0, kLimit));
}
