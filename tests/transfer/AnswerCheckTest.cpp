// The body transfer judges the answer before a byte reaches the file: an error page or
// a redirect's page is not the package, a 416 completes only a file that already is the
// package, and a whole body for a range replaces what the file held.
#include <curl/curl.h>

#include "tests/support/Deadlines.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/TransferFixture.h"
#include "transfer/CurlWrapper.h"

namespace {
using testsupport::kTransferDeadline;

struct NotThePackageCase {
    const char* name;
    const char* query;
    size_t prefilled;  // bytes of the package already in the file; the offset
    const char* statusInLog;
};

const NotThePackageCase kNotThePackage[] = {
    {"not found", "fault=error&status=404", 0, "404"},
    {"gone on a continue", "fault=error&status=410", 1000, "410"},
    {"server error", "fault=error&status=500", 0, "500"},
    {"unavailable on a continue", "fault=error&status=503", 1000, "503"},
    {"redirect", "fault=redirect", 0, "302"},
    {"redirect on a continue", "fault=redirect", 1000, "302"},
};

}  // namespace

TEST_F(TransferTest, AnAnswerThatIsNotThePackageWritesNothingAndFails) {
    PackageIdentity probed;
    ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);
    for (const NotThePackageCase& c : kNotThePackage) {
        SCOPED_TRACE(c.name);
        recorder_.reset();
        std::remove(target().c_str());
        testsupport::Sandbox::writeFile(target(), package_.substr(0, c.prefilled));

        testsupport::OutputCapture log(STDERR_FILENO);
        bool startOver = true;
        EXPECT_EQ(runDownloadToFile(url("Lumidesk.pkg", c.query), static_cast<int64_t>(c.prefilled), kTransferDeadline,
                                    probed, &startOver),
                  CURLE_HTTP_RETURNED_ERROR);
        const auto events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(isFailedFinal(events.back())) << describe(events);
        EXPECT_EQ(progressBytes(events), 0);
        EXPECT_TRUE(fileText() == package_.substr(0, c.prefilled)) << "the file changed: " << fileText().size();
        EXPECT_FALSE(startOver) << "the bytes of the file are still the package's";
        const std::string text = log.text();
        EXPECT_NE(text.find(std::string("SyncDownload HTTP status:") + c.statusInLog), std::string::npos) << text;
        EXPECT_NE(text.find("SyncDownload Return Code:22"), std::string::npos) << text;
    }
}

// A continue whose file already holds the whole package: nothing is left to send (416),
// and that is the completion. The same 416 for a file of another length says the
// server's package is not the one the file began: it is fetched again from byte 0.
TEST_F(TransferTest, A416CompletesOnlyAFileThatHoldsTheWholePackage) {
    PackageIdentity probed;
    ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);
    struct Case {
        const char* name;
        std::string held;
        size_t requests;
    } cases[] = {
        {"complete file", package_, 1},
        {"one byte more than the package", package_ + "x", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.reset();
        server().clearRequests();
        std::remove(target().c_str());
        testsupport::Sandbox::writeFile(target(), c.held);
        recorder_.setCounted(static_cast<int64_t>(c.held.size()));
        bool startOver = true;
        const int result = runDownloadToFile(url("Lumidesk.pkg"), static_cast<int64_t>(c.held.size()),
                                             kTransferDeadline, probed, &startOver);
        const auto events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(isCompletion(events.back())) << describe(events);
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(startOver);
        EXPECT_TRUE(fileText() == package_) << fileText().size();
        EXPECT_EQ(recorder_.counted().load(), static_cast<int64_t>(kPackageSize));
        const auto requests = server().requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(c.held.size()) + "-");
        if (c.requests == 2) {
            EXPECT_EQ(requests[1].range, "") << "the package from its first byte";
        }
    }
}

// A server without range support answers a continue with the whole body: the file is
// emptied first (restart event), then it receives the package from byte 0.
TEST_F(TransferTest, AWholeBodyForARangeStartsTheFileOver) {
    PackageIdentity probed;
    ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);
    testsupport::Sandbox::writeFile(target(), package_.substr(0, 1000));
    recorder_.reset();
    server().clearRequests();
    recorder_.setCounted(1000);
    EXPECT_EQ(runDownloadToFile(url("Lumidesk.pkg", "fault=ignore-range"), 1000, kTransferDeadline, probed), 0);
    const auto events = recorder_.events();
    EXPECT_EQ(bodyOrderProblem(events), "");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1].itype, 64) << describe(events);
    EXPECT_TRUE(isCompletion(events.back()));
    EXPECT_EQ(recorder_.counted().load(), static_cast<int64_t>(kPackageSize));
    EXPECT_TRUE(fileText() == package_) << fileText().size();
    EXPECT_EQ(server().requests().at(0).range, "bytes=1000-");
    EXPECT_EQ(server().requests().at(0).ifRange, probed.validator());
}

// A body in a content coding the downloader never asked for (a server that compresses
// unasked) is not the package's bytes: a failed transfer that writes nothing, never a
// completion, on a start and on a continue alike.
TEST_F(TransferTest, ABodyInAContentCodingIsAFailedTransfer) {
    PackageIdentity probed;
    ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);
    for (const size_t prefilled : {size_t{0}, size_t{1000}}) {
        SCOPED_TRACE(prefilled);
        recorder_.reset();
        std::remove(target().c_str());
        testsupport::Sandbox::writeFile(target(), package_.substr(0, prefilled));
        testsupport::OutputCapture log(STDERR_FILENO);
        bool startOver = true;
        EXPECT_EQ(runDownloadToFile(url("Lumidesk.pkg", "fault=gzip"), static_cast<int64_t>(prefilled),
                                    kTransferDeadline, probed, &startOver),
                  CURLE_BAD_CONTENT_ENCODING);
        const auto events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(isFailedFinal(events.back())) << describe(events);
        EXPECT_EQ(progressBytes(events), 0);
        EXPECT_TRUE(fileText() == package_.substr(0, prefilled)) << "the file changed: " << fileText().size();
        EXPECT_FALSE(startOver) << "the bytes of the file are still the package's";
        const std::string text = log.text();
        EXPECT_NE(text.find("SyncDownload Content-Encoding:gzip is not the package"), std::string::npos) << text;
        EXPECT_NE(text.find("SyncDownload Return Code:61"), std::string::npos) << text;
    }
}
