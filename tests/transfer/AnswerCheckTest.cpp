// The body transfer judges the answer before a byte reaches the file: an error page, a
// redirect's page or a 416 is not the package, a whole body for a range replaces what
// the file held, and completion means exactly the probed length in the file.
#include <curl/curl.h>

#include "tests/support/StderrCapture.h"
#include "tests/support/TransferFixture.h"
#include "transfer/CurlWrapper.h"

namespace {
constexpr auto kDeadline = std::chrono::seconds(60);

struct NotThePackageCase {
    const char* name;
    const char* file;
    const char* query;
    size_t prefilled;  // bytes of the package already in the file; the offset
    int32_t result;
    bool startOver;    // a later attempt must begin at byte 0
    const char* statusInLog;
};

const NotThePackageCase kNotThePackage[] = {
    {"not found", "Lumidesk.pkg", "fault=error&status=404", 0, CURLE_HTTP_RETURNED_ERROR, false, "404"},
    {"gone on a continue", "Lumidesk.pkg", "fault=error&status=410", 1000, CURLE_HTTP_RETURNED_ERROR, false, "410"},
    {"server error", "Lumidesk.pkg", "fault=error&status=500", 0, CURLE_HTTP_RETURNED_ERROR, false, "500"},
    {"unavailable on a continue", "Lumidesk.pkg", "fault=error&status=503", 1000, CURLE_HTTP_RETURNED_ERROR, false,
     "503"},
    {"redirect", "Lumidesk.pkg", "fault=redirect", 0, CURLE_HTTP_RETURNED_ERROR, false, "302"},
    {"redirect on a continue", "Lumidesk.pkg", "fault=redirect", 1000, CURLE_HTTP_RETURNED_ERROR, false, "302"},
    // The package on the server shrank below what the file holds; without a validator to
    // send, the server answers the range with 416.
    {"416 with a short file", "short.pkg", "", 1000, CURLE_RANGE_ERROR, true, "416"},
    // With one, it sends the new (short) file whole: that replaces the old bytes, but is not
    // the probed package either.
    {"a shorter file instead of the range", "short.pkg", "validator", 1000, CURLE_RANGE_ERROR, true, nullptr},
};

}  // namespace

TEST_F(TransferTest, AnAnswerThatIsNotThePackageWritesNothingAndFails) {
    testsupport::Sandbox::writeFile(sandbox_.path() + "/soft/short.pkg", package_.substr(0, 500));
    PackageIdentity probed;
    ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);
    for (const NotThePackageCase& c : kNotThePackage) {
        SCOPED_TRACE(c.name);
        recorder_.reset();
        std::remove(target().c_str());
        testsupport::Sandbox::writeFile(target(), package_.substr(0, c.prefilled));

        testsupport::StderrCapture log;
        bool startOver = false;
        const bool keepsValidator = std::string(c.query) == "validator" || std::string(c.file) != "short.pkg";
        PackageIdentity expected = probed;
        if (!keepsValidator) expected.validator.clear();
        const std::string query = std::string(c.query) == "validator" ? "" : c.query;
        EXPECT_EQ(runDownloadToFile(url(c.file, query), static_cast<int64_t>(c.prefilled), kDeadline, expected,
                                    &startOver),
                  c.result);
        const auto events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(isFailedFinal(events.back())) << describe(events);
        if (c.statusInLog) {
            EXPECT_EQ(progressBytes(events), 0);
            EXPECT_TRUE(fileText() == package_.substr(0, c.prefilled)) << "the file changed: " << fileText().size();
        } else {
            EXPECT_EQ(recorder_.counted().load(), 500) << "counted from 0 again";
            EXPECT_TRUE(fileText() == package_.substr(0, 500));
        }
        EXPECT_EQ(startOver, c.startOver);
        const std::string text = log.text();
        if (c.statusInLog) {
            EXPECT_NE(text.find(std::string("SyncDownload HTTP status:") + c.statusInLog), std::string::npos) << text;
        }
        EXPECT_NE(text.find("SyncDownload Return Code:" + std::to_string(c.result)), std::string::npos) << text;
    }
}

// A continue whose file already holds the whole package: nothing is left to send (416),
// and that is the completion; the same 416 with a file of another length is not.
TEST_F(TransferTest, A416CompletesOnlyAFileThatHoldsTheWholePackage) {
    PackageIdentity probed;
    ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);
    struct Case {
        const char* name;
        std::string held;
        bool completes;
    } cases[] = {
        {"complete file", package_, true},
        {"one byte more than the package", package_ + "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.reset();
        server_->clearRequests();
        std::remove(target().c_str());
        testsupport::Sandbox::writeFile(target(), c.held);
        bool startOver = false;
        const int result = runDownloadToFile(url("Lumidesk.pkg"), static_cast<int64_t>(c.held.size()), kDeadline,
                                             probed, &startOver);
        const auto events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(isCompletion(events.back()), c.completes) << describe(events);
        EXPECT_EQ(result, c.completes ? 0 : CURLE_RANGE_ERROR);
        EXPECT_EQ(startOver, !c.completes);
        EXPECT_TRUE(fileText() == c.held);
        ASSERT_EQ(server_->requests().size(), 1u);
        EXPECT_EQ(server_->requests()[0].range, "bytes=" + std::to_string(c.held.size()) + "-");
    }
}

// A server without range support answers a continue with the whole body: the file is
// emptied first (restart event), then it receives the package from byte 0.
TEST_F(TransferTest, AWholeBodyForARangeStartsTheFileOver) {
    PackageIdentity probed;
    ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);
    testsupport::Sandbox::writeFile(target(), package_.substr(0, 1000));
    recorder_.reset();
    server_->clearRequests();
    recorder_.setCounted(1000);
    EXPECT_EQ(runDownloadToFile(url("Lumidesk.pkg", "fault=ignore-range"), 1000, kDeadline, probed), 0);
    const auto events = recorder_.events();
    EXPECT_EQ(bodyOrderProblem(events), "");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1].itype, 64) << describe(events);
    EXPECT_TRUE(isCompletion(events.back()));
    EXPECT_EQ(recorder_.counted().load(), static_cast<int64_t>(kPackageSize));
    EXPECT_TRUE(fileText() == package_) << fileText().size();
    EXPECT_EQ(server_->requests().at(0).range, "bytes=1000-");
    EXPECT_EQ(server_->requests().at(0).ifRange, probed.validator);
}

// A body that ends well but is not as long as the probe said is not the package.
TEST_F(TransferTest, ABodyOfAnotherLengthThanTheProbedOneDoesNotComplete) {
    PackageIdentity probed;
    ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &probed), 0);
    testsupport::Sandbox::writeFile(sandbox_.path() + "/soft/other.pkg", package_.substr(0, 200000));
    recorder_.reset();
    bool startOver = false;
    EXPECT_EQ(runDownloadToFile(url("other.pkg"), 0, kDeadline, probed, &startOver), CURLE_RANGE_ERROR);
    const auto events = recorder_.events();
    EXPECT_EQ(bodyOrderProblem(events), "");
    EXPECT_TRUE(isFailedFinal(events.back())) << describe(events);
    EXPECT_TRUE(startOver);
}
