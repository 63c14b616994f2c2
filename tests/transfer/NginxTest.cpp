// The transfer engine against nginx, a server of its own making: lengths, ranges,
// an error page, a redirect that is not followed, a stop while data flows.
#include <curl/curl.h>

#include <cstdio>
#include <thread>

#include "tests/support/Deadlines.h"
#include "tests/support/TransferFixture.h"
#include "tests/transfer/NginxServer.h"
#include "transfer/CurlWrapper.h"

namespace {
using testsupport::kTransferDeadline;
}

class NginxTransferTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        nginx_ = std::make_unique<NginxServer>(sandbox_.path() + "/nginx", sandbox_.path());
        ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
    }
    void TearDown() override {
        nginx_.reset();
        TransferTest::TearDown();
    }
    std::string nginxUrl(const std::string& path) const { return nginx_->baseUrl() + path; }
    int64_t probe(const std::string& address) {
        recorder_.reset();
        EXPECT_EQ(CurlWrapper::SyncHead(address), 0);
        const auto events = recorder_.events();
        EXPECT_EQ(events.size(), 1u);
        recorder_.reset();
        return events.empty() || events[0].itype != 2 ? -1 : events[0].iMessage;
    }

    std::unique_ptr<NginxServer> nginx_;
};

TEST_F(NginxTransferTest, WholeThenResumedTransferAsksForTheRightRange) {
    EXPECT_EQ(probe(nginxUrl("/soft/Lumidesk.pkg")), static_cast<int64_t>(kPackageSize));

    EXPECT_EQ(runDownloadToFile(nginxUrl("/soft/Lumidesk.pkg"), 0, kTransferDeadline), 0);
    EXPECT_EQ(bodyOrderProblem(recorder_.events()), "");
    EXPECT_TRUE(fileText() == package_);

    std::remove(target().c_str());
    testsupport::Sandbox::writeFile(target(), package_.substr(0, 200000));
    recorder_.reset();
    EXPECT_EQ(runDownloadToFile(nginxUrl("/soft/Lumidesk.pkg"), 200000, kTransferDeadline), 0);
    const auto events = recorder_.events();
    EXPECT_EQ(bodyOrderProblem(events), "");
    EXPECT_TRUE(isCompletion(events.back()));
    EXPECT_EQ(progressBytes(events), 100000);
    EXPECT_TRUE(fileText() == package_);

    const std::vector<std::string> asked = {"HEAD /soft/Lumidesk.pkg HTTP/1.1 \"-\" 200",
                                            "GET /soft/Lumidesk.pkg HTTP/1.1 \"-\" 200",
                                            "GET /soft/Lumidesk.pkg HTTP/1.1 \"bytes=200000-\" 206"};
    const std::string log = nginx_->accessLogWith(asked);
    for (const auto& line : asked) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// An error page or a redirect's page is not the package: the probe fails, and a transfer
// answered with one writes nothing and fails.
TEST_F(NginxTransferTest, ErrorPageAndRedirectAreNotThePackage) {
    struct Case {
        const char* path;
        int32_t probeResult;
        const char* logLine;
    };
    const Case cases[] = {
        {"/soft/missing.pkg", -1, "GET /soft/missing.pkg HTTP/1.1 \"-\" 404"},
        {"/moved", CURLE_HTTP_RETURNED_ERROR, "GET /moved HTTP/1.1 \"-\" 302"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::remove(target().c_str());
        recorder_.reset();
        EXPECT_EQ(CurlWrapper::SyncHead(nginxUrl(c.path)), c.probeResult);
        recorder_.reset();
        EXPECT_EQ(runDownloadToFile(nginxUrl(c.path), 0, kTransferDeadline), CURLE_HTTP_RETURNED_ERROR);
        const auto events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        EXPECT_TRUE(isFailedFinal(events.back())) << describe(events);
        EXPECT_EQ(progressBytes(events), 0);
        EXPECT_EQ(fileText(), "");
        const std::string log = nginx_->accessLogWith({c.logLine});
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    }
    // Not followed: the package itself was never asked for (the log holds every request
    // by now: each answer's line is there).
    EXPECT_EQ(nginx_->accessLogWith({}).find("/soft/Lumidesk.pkg"), std::string::npos);
}

// nginx's own ETag and If-Range: a resume against other content of the same length gets
// the whole new file, which replaces the old bytes instead of being joined to them.
TEST_F(NginxTransferTest, AResumeAgainstChangedContentStartsOver) {
    PackageIdentity first;
    ASSERT_EQ(CurlWrapper::SyncHead(nginxUrl("/soft/Lumidesk.pkg"), &first), 0);
    EXPECT_EQ(first.validator().front(), '"') << "nginx gives a strong ETag: " << first.validator();
    testsupport::Sandbox::writeFile(target(), package_.substr(0, 100000));

    const std::string changed = packageBytes(kPackageSize, 77);
    // A later upload: nginx's tag is made of the modification second and the size.
    ASSERT_TRUE(uploadLater(sandbox_.path() + "/soft/Lumidesk.pkg", changed));
    PackageIdentity second;
    ASSERT_EQ(CurlWrapper::SyncHead(nginxUrl("/soft/Lumidesk.pkg"), &second), 0);
    EXPECT_NE(second.validator(), first.validator());
    recorder_.reset();

    // As a worker that did not see the change would ask: the first probe's validator.
    int32_t result = -100;
    std::thread transfer([&] {
        BodyTransferTerms terms;
        terms.package = first;
        result = CurlWrapper::SyncDownloadToFile(nginxUrl("/soft/Lumidesk.pkg"), target(), 100000, &terms);
    });
    transfer.join();
    EXPECT_EQ(result, 0);
    const auto events = recorder_.events();
    EXPECT_EQ(bodyOrderProblem(events), "");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1].itype, 64) << describe(events);
    EXPECT_EQ(recorder_.counted().load(), static_cast<int64_t>(kPackageSize));
    EXPECT_TRUE(fileText() == changed) << "the old beginning was spliced to the new end";
    const std::string wholeAnswer = "GET /soft/Lumidesk.pkg HTTP/1.1 \"bytes=100000-\" 200";
    const std::string log = nginx_->accessLogWith({wholeAnswer});
    EXPECT_NE(log.find(wholeAnswer), std::string::npos) << log;
}

TEST_F(NginxTransferTest, StopWhileDataFlows) {
    std::atomic<int> blocks{0};
    recorder_.setHook([&](const RecordedEvent& e) {
        if (e.itype == 1 && ++blocks == 2) CurlWrapper::SyncStop(e.identifier);
    });
    EXPECT_EQ(runDownloadToFile(nginxUrl("/slow/Lumidesk.pkg"), 0, kTransferDeadline), CURLE_WRITE_ERROR);
    const auto events = recorder_.events();
    EXPECT_EQ(bodyOrderProblem(events), "");
    EXPECT_TRUE(isStoppedFinal(events.back()));
    EXPECT_EQ(fileText(), package_.substr(0, static_cast<size_t>(progressBytes(events))));
    EXPECT_LT(progressBytes(events), static_cast<int64_t>(kPackageSize));
}
