// The size probe against the package server: the one event it posts, its result, the
// header it leaves on standard output and the log line for a missing length.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include "tests/support/CannedServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/TransferFixture.h"
#include "transfer/CurlWrapper.h"

namespace {

struct ProbeCase {
    const char* name;
    const char* file;  // under /soft/; nullptr: the address is given by `address`
    const char* query;
    const char* address;
    int32_t result;
    int32_t itype;
    int32_t status;
    int64_t length;  // -2: not checked (a page whose length the server picks)
    bool logsNoLength;
};

const ProbeCase kProbeCases[] = {
    {"length", "Lumidesk.pkg", "", nullptr, 0, 2, 0, 300000, false},
    {"zero length", "empty.pkg", "", nullptr, 0, 2, 0, 0, false},
    {"no length", "Lumidesk.pkg", "fault=chunked", nullptr, -1, 32, -1, 0, true},
    // An answer that is not the package is no length of it: 404 and 410 are "no such
    // file", any other status that is not 2xx (a redirect too, still not followed) is 22.
    {"missing file", "missing.pkg", "", nullptr, -1, 32, -1, 0, true},
    {"gone", "Lumidesk.pkg", "fault=error&status=410", nullptr, -1, 32, -1, 0, true},
    {"not found page", "Lumidesk.pkg", "fault=error&status=404", nullptr, -1, 32, -1, 0, true},
    {"server error page", "Lumidesk.pkg", "fault=error&status=500", nullptr, 22, 32, 22, 0, false},
    {"unavailable", "Lumidesk.pkg", "fault=error&status=503", nullptr, 22, 32, 22, 0, false},
    {"forbidden", "Lumidesk.pkg", "fault=error&status=403", nullptr, 22, 32, 22, 0, false},
    {"redirect is not the package", "Lumidesk.pkg", "fault=redirect", nullptr, 22, 32, 22, 0, false},
    {"announced length", "Lumidesk.pkg", "fault=overlength", nullptr, 0, 2, 0, 300000 + 9 * 300000, false},
    // Above the largest package (3 GiB by default) nothing is downloaded; an enormous
    // length is read as the 64-bit number it is.
    {"length above the largest package", "Lumidesk.pkg", "fault=head-length&after=4000000000", nullptr,
     CURLE_FILESIZE_EXCEEDED, 32, CURLE_FILESIZE_EXCEEDED, 0, false},
    {"largest 64-bit length", "Lumidesk.pkg", "fault=head-length&after=9223372036854775807", nullptr,
     CURLE_FILESIZE_EXCEEDED, 32, CURLE_FILESIZE_EXCEEDED, 0, false},
    {"length of 0 for a body", "Lumidesk.pkg", "fault=head-length&after=0", nullptr, 0, 2, 0, 0, false},
    {"refused connection", nullptr, "", "refused", CURLE_COULDNT_CONNECT, 32, CURLE_COULDNT_CONNECT, 0, false},
    {"empty address", nullptr, "", "", CURLE_URL_MALFORMAT, 32, CURLE_URL_MALFORMAT, 0, false},
};

}  // namespace

TEST_F(TransferTest, ProbePostsOneEventPerOutcome) {
    for (const ProbeCase& c : kProbeCases) {
        SCOPED_TRACE(c.name);
        recorder_.reset();
        server().clearRequests();
        std::string address = c.file ? url(c.file, c.query) : c.address;
        const testsupport::RefusingLoopbackPort refusing;
        if (address == "refused")
            address = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/soft/Lumidesk.pkg";

        int32_t result = 0;
        std::string header, logText;
        {
            // gtest writes its failures to standard output too: nothing asserted in here.
            testsupport::OutputCapture log(STDERR_FILENO);
            testsupport::OutputCapture out(STDOUT_FILENO);
            result = CurlWrapper::SyncHead(address);
            header = out.text();
            logText = log.text();
        }
        EXPECT_EQ(result, c.result);

        const auto events = recorder_.events();
        ASSERT_EQ(events.size(), 1u) << describe(events);
        EXPECT_EQ(events[0].itype, c.itype);
        EXPECT_EQ(events[0].status, c.status);
        EXPECT_EQ(events[0].identifier, -1);
        if (c.itype == 2 && c.length != -2) {
            EXPECT_EQ(events[0].iMessage, c.length);
        }
        EXPECT_GT(events[0].timestamp, 1.6e9);
        EXPECT_EQ(logText.find("Target File does not exists") != std::string::npos, c.logsNoLength) << logText;
        const bool statusAnswer = c.file && (c.status == 22 || (c.status == -1 && std::string(c.name) != "no length"));
        if (statusAnswer) {
            EXPECT_NE(logText.find("SyncHead HTTP status:"), std::string::npos)
                << "the status is in the log: " << logText;
        }

        if (c.file) {
            // One header-only request, not followed anywhere, with the header in the log; a
            // 2xx without a length is asked again for its first byte, which gives none either.
            const auto requests = server().requests();
            const bool unsized = std::string(c.name) == "no length";
            ASSERT_EQ(requests.size(), unsized ? 2u : 1u);
            EXPECT_EQ(requests[0].method, "HEAD");
            EXPECT_EQ(requests[0].range, "");
            if (unsized) {
                EXPECT_EQ(requests[1].method, "GET");
                EXPECT_EQ(requests[1].range, "bytes=0-0");
            }
            EXPECT_NE(header.find("HTTP/1.1 "), std::string::npos) << header;
        }
    }
}

// The log's disk can fill while the downloader runs: the header is then not written, and
// the probe still gets its length, for a plain HEAD and for the first-byte GET alike.
TEST_F(TransferTest, AProbeWhoseLogCannotBeWrittenStillGetsItsLength) {
    for (const char* headFault : {"none", "no-head"}) {
        SCOPED_TRACE(headFault);
        recorder_.reset();
        server().setRequestPlan([headFault](const RecordedRequest& r) {
            return PackageFault::parse(r.method == "HEAD" ? headFault : "none").value();
        });
        int32_t result = -100;
        {
            std::fflush(stdout);
            const int saved = dup(STDOUT_FILENO);
            const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(full, 0);
            dup2(full, STDOUT_FILENO);
            close(full);
            // Unbuffered, every header line meets the full disk at once, as a line that
            // crosses the buffer's end does.
            std::setvbuf(stdout, nullptr, _IONBF, 0);
            result = CurlWrapper::SyncHead(url("Lumidesk.pkg", ""));
            std::clearerr(stdout);
            std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
        EXPECT_EQ(result, 0);
        const auto events = recorder_.events();
        ASSERT_EQ(events.size(), 1u) << describe(events);
        EXPECT_EQ(events[0].itype, 2);
        EXPECT_EQ(events[0].iMessage, 300000);
    }
}

TEST_F(TransferTest, StalledProbeEndsAtTheNoDataBound) {
    CurlWrapper::SetStallTimeoutForTesting(1);
    EXPECT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg", "fault=hang")), CURLE_OPERATION_TIMEDOUT);
    const auto events = recorder_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].itype, 32);
    EXPECT_EQ(events[0].status, CURLE_OPERATION_TIMEDOUT);
}

// A server that refuses HEAD (405, 501) is asked for the first byte instead: the total
// of its 206, or the Content-Length of a 200 whose body is not read, as a probe's.
TEST_F(TransferTest, ARefusedHeadProbesWithTheFirstByte) {
    struct Case {
        const char* name;
        const char* headFault;
        const char* getFault;
        const char* file;
        int32_t result;
        int32_t itype;
        int64_t length;
    } cases[] = {
        {"501, then a 206", "no-head", "none", "Lumidesk.pkg", 0, 2, 300000},
        {"405, then a 206", "no-head:405", "none", "Lumidesk.pkg", 0, 2, 300000},
        {"501, then a 200 of the whole package", "no-head", "ignore-range", "Lumidesk.pkg", 0, 2, 300000},
        {"501, then a 200 of no length", "no-head", "chunked", "Lumidesk.pkg", -1, 32, 0},
        {"501, then a 404", "no-head", "none", "missing.pkg", -1, 32, 0},
        {"501, then a 501", "no-head", "error:501", "Lumidesk.pkg", CURLE_HTTP_RETURNED_ERROR, 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.reset();
        server().clearRequests();
        server().setRequestPlan([&](const RecordedRequest& r) {
            if (r.method == "HEAD") return PackageFault::parse(c.headFault).value();
            return PackageFault::parse(c.getFault).value();
        });
        PackageIdentity probed;
        int32_t result = 0;
        std::string header, logText;
        {
            testsupport::OutputCapture log(STDERR_FILENO);
            testsupport::OutputCapture out(STDOUT_FILENO);
            result = CurlWrapper::SyncHead(url(c.file), &probed);
            header = out.text();
            logText = log.text();
        }
        server().setRequestPlan({});
        EXPECT_EQ(result, c.result);
        const auto events = recorder_.events();
        ASSERT_EQ(events.size(), 1u) << describe(events);
        EXPECT_EQ(events[0].itype, c.itype);
        if (c.itype == 2) {
            EXPECT_EQ(events[0].iMessage, c.length);
            EXPECT_EQ(probed.length, c.length);
            EXPECT_FALSE(probed.validator().empty());
        }
        const auto requests = server().requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].method, "HEAD");
        EXPECT_EQ(requests[1].method, "GET");
        EXPECT_EQ(requests[1].range, "bytes=0-0");
        const std::string refused = std::string(c.headFault) == "no-head" ? "501" : "405";
        EXPECT_NE(logText.find("SyncHead HTTP status:" + refused), std::string::npos) << logText;
        const size_t first = header.find("HTTP/1.1 ");
        EXPECT_NE(header.find("HTTP/1.1 ", first + 1), std::string::npos)
            << "the GET's header is in the log too: " << header;
    }
}

// A HEAD that tells nothing of the package, though a GET would: a 2xx without a length
// (a cache before a compressing origin, with a weak tag), an empty reply or a reset (a
// server that closes on HEAD). The probe asks for the first byte and goes on with the
// total of its 206.
TEST_F(TransferTest, AHeadThatTellsNothingProbesWithTheFirstByte) {
    server().setValidators(true, true, true);
    server().setRequestPlan([](const RecordedRequest& r) {
        return PackageFault::parse(r.method == "HEAD" ? "head-unsized" : "none").value();
    });
    PackageIdentity probed;
    std::string logText;
    {
        testsupport::OutputCapture log(STDERR_FILENO);
        EXPECT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);
        logText = log.text();
    }
    server().setRequestPlan({});
    server().setValidators(true, true);
    auto events = recorder_.events();
    ASSERT_EQ(events.size(), 1u) << describe(events);
    EXPECT_EQ(events[0].itype, 2);
    EXPECT_EQ(events[0].iMessage, 300000);
    EXPECT_EQ(probed.length, 300000);
    EXPECT_EQ(probed.etag.rfind("W/", 0), 0u);
    EXPECT_FALSE(probed.validator().empty()) << "the date validates a later range";
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].line(), "GET /soft/Lumidesk.pkg HTTP/1.1");
    EXPECT_EQ(requests[1].range, "bytes=0-0");
    EXPECT_NE(logText.find("SyncHead HTTP status:200 without a length"), std::string::npos) << logText;
    EXPECT_EQ(logText.find("Target File does not exists"), std::string::npos) << logText;

    const std::string firstByte =
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/300000\r\nContent-Length: 1\r\n"
        "ETag: \"canned\"\r\nConnection: close\r\n\r\nx";
    using Answer = testsupport::CannedExchange::Answer;
    struct Case {
        const char* name;
        Answer answer;
        int code;
    } cases[] = {
        {"an empty reply", Answer::Close, CURLE_GOT_NOTHING},
        {"a reset", Answer::Reset, CURLE_RECV_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.reset();
        testsupport::CannedServer canned({
            {"HEAD /soft/Lumidesk.pkg HTTP/1.1", "", c.answer, ""},
            {"GET /soft/Lumidesk.pkg HTTP/1.1", "bytes=0-0", Answer::Reply, firstByte},
        });
        PackageIdentity fromGet;
        {
            testsupport::OutputCapture log(STDERR_FILENO);
            EXPECT_EQ(CurlWrapper::SyncHead(canned.url("/soft/Lumidesk.pkg"), &fromGet), 0);
            logText = log.text();
        }
        EXPECT_EQ(canned.problems(), std::vector<std::string>{});
        EXPECT_EQ(canned.asked(), 2u);
        events = recorder_.events();
        ASSERT_EQ(events.size(), 1u) << describe(events);
        EXPECT_EQ(events[0].itype, 2);
        EXPECT_EQ(events[0].iMessage, 300000);
        EXPECT_EQ(fromGet.validator(), "\"canned\"");
        EXPECT_NE(logText.find("SyncHead Return Code:" + std::to_string(c.code)), std::string::npos) << logText;
    }
}
