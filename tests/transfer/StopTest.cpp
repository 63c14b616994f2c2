// The stop flag against running transfers: a flowing one ends at its next block, one
// that has not yet received anything writes nothing, a stalled one ends promptly.
#include <curl/curl.h>

#include <future>

#include "tests/support/Deadlines.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/TransferFixture.h"
#include "transfer/CurlWrapper.h"

namespace {
using testsupport::kTransferDeadline;
}

TEST_F(TransferTest, StopEndsAFlowingTransferAtItsNextBlock) {
    // Throttled, so that the package takes seconds and the stop lands in the middle.
    std::atomic<int> blocks{0};
    recorder_.setHook([&](const RecordedEvent& e) {
        if (e.itype == 1 && ++blocks == 3) CurlWrapper::SyncStop(e.identifier);
    });
    testsupport::OutputCapture log(STDERR_FILENO);
    EXPECT_EQ(runDownloadToFile(url("Lumidesk.pkg", "throttle=100000"), 0, kTransferDeadline), CURLE_WRITE_ERROR);
    const auto events = recorder_.events();
    EXPECT_EQ(bodyOrderProblem(events), "");
    EXPECT_TRUE(isStoppedFinal(events.back())) << describe(events);
    EXPECT_EQ(events.size(), 1u + 3u + 1u) << describe(events);  // start, the three blocks, stopped
    EXPECT_EQ(fileText(), package_.substr(0, static_cast<size_t>(progressBytes(events))));
    EXPECT_NE(log.text().find("SyncDownload Return Code:23"), std::string::npos) << log.text();
}

TEST_F(TransferTest, StopBeforeTheFirstBlockLeavesTheFileUnchanged) {
    testsupport::Sandbox::writeFile(target(), "already here");
    CurlWrapper::SyncStop(12345);
    EXPECT_EQ(runDownloadToFile(url("Lumidesk.pkg"), 12, kTransferDeadline), CURLE_WRITE_ERROR);
    const auto events = recorder_.events();
    ASSERT_EQ(events.size(), 2u) << describe(events);
    EXPECT_EQ(events[0].itype, 16);
    EXPECT_TRUE(isStoppedFinal(events[1]));
    EXPECT_EQ(events[0].identifier, events[1].identifier);
    EXPECT_EQ(fileText(), "already here");
}

TEST_F(TransferTest, StalledTransferStopsWithoutWaitingForData) {
    // The no-data bound stays far away: only the stop can end this transfer in time.
    CurlWrapper::SetStallTimeoutForTesting(120);
    std::promise<void> stalled;
    recorder_.setHook([&](const RecordedEvent& e) {
        if (e.itype == 1 && e.iMessage > 0 && recorder_.counted() == 20000) stalled.set_value();
    });
    auto transfer = std::async(std::launch::async, [&] {
        return CurlWrapper::SyncDownloadToFile(url("Lumidesk.pkg", "fault=stall&after=20000"), target(), 0);
    });
    ASSERT_EQ(stalled.get_future().wait_for(kTransferDeadline), std::future_status::ready);
    CurlWrapper::SyncStop(1);
    if (transfer.wait_for(kTransferDeadline) != std::future_status::ready) {  // well inside the bound
        server().stop();
        FAIL() << "the stalled transfer did not stop";
    }
    EXPECT_EQ(transfer.get(), CURLE_WRITE_ERROR);  // a stop, as when a block sees it
    const auto events = recorder_.events();
    EXPECT_EQ(bodyOrderProblem(events), "");
    EXPECT_TRUE(isStoppedFinal(events.back())) << describe(events);
    EXPECT_EQ(fileText(), package_.substr(0, 20000));
}
