// The transfer engine against nginx, a server of its own making: lengths, ranges,
// an error page, a redirect that is not followed, a stop while data flows.
#include <curl/curl.h>

#include "tests/transfer/NginxServer.h"
#include "tests/transfer/TransferFixture.h"
#include "transfer/CurlWrapper.h"

namespace {
constexpr auto kDeadline = std::chrono::seconds(60);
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

    EXPECT_EQ(runDownloadToFile(nginxUrl("/soft/Lumidesk.pkg"), 0, kDeadline), 0);
    EXPECT_EQ(bodyOrderProblem(recorder_.events()), "");
    EXPECT_TRUE(fileText() == package_);

    std::remove(target().c_str());
    testsupport::Sandbox::writeFile(target(), package_.substr(0, 200000));
    recorder_.reset();
    EXPECT_EQ(runDownloadToFile(nginxUrl("/soft/Lumidesk.pkg"), 200000, kDeadline), 0);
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

TEST_F(NginxTransferTest, ErrorPageAndRedirectAreTheAnswer) {
    struct Case {
        const char* path;
        const char* pageText;
        const char* logLine;
    };
    const Case cases[] = {
        {"/soft/missing.pkg", "404 Not Found", "GET /soft/missing.pkg HTTP/1.1 \"-\" 404"},
        {"/moved", "302 Found", "GET /moved HTTP/1.1 \"-\" 302"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::remove(target().c_str());
        const int64_t length = probe(nginxUrl(c.path));
        EXPECT_GT(length, 0);
        EXPECT_EQ(runDownloadToFile(nginxUrl(c.path), 0, kDeadline), 0);
        const auto events = recorder_.events();
        EXPECT_EQ(bodyOrderProblem(events), "");
        EXPECT_TRUE(isCompletion(events.back()));
        const std::string page = fileText();
        EXPECT_EQ(static_cast<int64_t>(page.size()), length);
        EXPECT_NE(page.find(c.pageText), std::string::npos) << page;
        const std::string log = nginx_->accessLogWith({c.logLine});
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    }
    // Not followed: the package itself was never asked for (the log holds every request
    // by now: each answer's line is there).
    EXPECT_EQ(nginx_->accessLogWith({}).find("/soft/Lumidesk.pkg"), std::string::npos);
}

TEST_F(NginxTransferTest, StopWhileDataFlows) {
    std::atomic<int> blocks{0};
    recorder_.setHook([&](const RecordedEvent& e) {
        if (e.itype == 1 && ++blocks == 2) CurlWrapper::SyncStop(e.identifier);
    });
    EXPECT_EQ(runDownloadToFile(nginxUrl("/slow/Lumidesk.pkg"), 0, kDeadline), CURLE_WRITE_ERROR);
    const auto events = recorder_.events();
    EXPECT_EQ(bodyOrderProblem(events), "");
    EXPECT_TRUE(isStoppedFinal(events.back()));
    EXPECT_EQ(fileText(), package_.substr(0, static_cast<size_t>(progressBytes(events))));
    EXPECT_LT(progressBytes(events), static_cast<int64_t>(kPackageSize));
}
