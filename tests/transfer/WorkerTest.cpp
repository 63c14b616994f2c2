// Download workers: one transfer writes the temporary file at a time, in the order the
// workers were created; a stop that comes during the probe is not lost; a continue made
// while the previous worker still runs resumes where that worker really ended.
#include <curl/curl.h>

#include <filesystem>
#include <future>
#include <thread>

#include "platform/Thread.h"
#include "tests/support/Deadlines.h"
#include "tests/support/TransferFixture.h"
#include "transfer/ComParam.h"
#include "transfer/CurlWrapper.h"
#include "transfer/DownloadWorker.h"
#include "transfer/TransferSequencer.h"

namespace {
using testsupport::kTransferDeadline;

// The events of consecutive runs, split where each run's probe event begins.
std::vector<std::vector<RecordedEvent>> splitRuns(const std::vector<RecordedEvent>& events) {
    std::vector<std::vector<RecordedEvent>> runs;
    for (const auto& e : events) {
        if (e.identifier == -1 || runs.empty()) runs.emplace_back();
        runs.back().push_back(e);
    }
    return runs;
}
}  // namespace

class WorkerTest : public TransferTest {
protected:
    std::shared_ptr<ComParam> record(const std::string& address, int64_t offset) const {
        auto param = std::make_shared<ComParam>();
        param->setIstartpos(offset);
        param->setFilepath(target());
        param->setFileurl(address);
        return param;
    }
    // A worker on a thread of its own, as the view starts one; the bytes counted by our
    // recorder stand in for the view's.
    std::future<void> startWorker(const TransferSequencer::Ticket& ticket, std::shared_ptr<ComParam> param) {
        return std::async(std::launch::async, [this, ticket, param] {
            runDownloadWorker(sequencer_, ticket, *param, recorder_.counted());
        });
    }
    static bool finished(std::future<void>& worker) {
        return worker.wait_for(kTransferDeadline) == std::future_status::ready;
    }

    TransferSequencer sequencer_;
};

TEST(TransferSequencerTest, WorkersTakeTurnsInCreationOrder) {
    TransferSequencer sequencer;
    std::vector<TransferSequencer::Ticket> tickets;
    for (int i = 0; i < 4; ++i) tickets.push_back(sequencer.take());
    EXPECT_FALSE(tickets[0].predecessorRunning);
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(tickets[i].predecessorRunning);

    std::mutex mutex;
    std::vector<uint64_t> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> workers;
    for (int i = 3; i >= 0; --i) {  // started last first: the turn, not the start, decides
        workers.emplace_back([&, ticket = tickets[static_cast<size_t>(i)]] {
            TransferSequencer::Turn turn(sequencer, ticket);
            if (++inside != 1) overlapped = true;
            {
                std::lock_guard lock(mutex);
                order.push_back(ticket.number);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for a wrong overlap
            --inside;
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(order,
              (std::vector<uint64_t>{tickets[0].number, tickets[1].number, tickets[2].number, tickets[3].number}));
    EXPECT_FALSE(sequencer.take().predecessorRunning);  // every earlier worker has returned
}

TEST_F(WorkerTest, RunProbesThenTransfersFromTheRecordsOffset) {
    testsupport::Sandbox::writeFile(target(), package_.substr(0, 1000));
    // The download's first probe, as the start's worker made it.
    PackageIdentity first;
    ASSERT_EQ(CurlWrapper::SyncHead(url("Lumidesk.pkg"), &first), 0);
    sequencer_.keepPackage(first);
    recorder_.reset();
    server().clearRequests();
    auto worker = startWorker(sequencer_.take(), record(url("Lumidesk.pkg"), 1000));
    ASSERT_TRUE(finished(worker));
    const auto events = recorder_.events();
    EXPECT_EQ(runOrderProblem(events), "");
    EXPECT_EQ(events[0].itype, 2);
    EXPECT_EQ(events[0].iMessage, static_cast<int64_t>(kPackageSize));
    EXPECT_TRUE(isCompletion(events.back()));
    EXPECT_TRUE(fileText() == package_);
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].range, "bytes=1000-");
    EXPECT_EQ(requests[1].ifRange, first.validator()) << "the rest only while the content is the probed one";
}

// A stop and a continue clicked in the moment after the package completed, before the
// buttons were hidden: the continue has nothing to fetch, whether the completed worker has
// returned by then or not, and must not complete (and install) a second time.
TEST_F(WorkerTest, AContinueAfterTheCompletedPackageFetchesNothing) {
    for (const bool predecessorReturned : {true, false}) {
        SCOPED_TRACE(predecessorReturned ? "after the worker returned" : "while it still ran");
        std::filesystem::remove(target());
        recorder_.reset();
        server().clearRequests();
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // The first worker stays inside its completion event until the test lets it go.
        recorder_.setHook([released](const RecordedEvent& e) {
            if (isCompletion(e)) released.wait();
        });
        auto first = startWorker(sequencer_.take(), record(url("Lumidesk.pkg"), 0));
        // Inside its completion event, the first worker has posted all it will: the file is
        // whole before its last events are posted, so the file alone is no sign.
        ASSERT_TRUE(testsupport::waitFor(
            [&] {
                const auto events = recorder_.events();
                return !events.empty() && isCompletion(events.back());
            },
            kTransferDeadline));
        ASSERT_TRUE(fileText() == package_);
        if (predecessorReturned) {
            release.set_value();
            ASSERT_TRUE(finished(first));
        }
        const size_t eventsBefore = recorder_.events().size();
        const size_t requestsBefore = server().requests().size();

        auto second = startWorker(sequencer_.take(), record(url("Lumidesk.pkg"), static_cast<int64_t>(kPackageSize)));
        if (!predecessorReturned) release.set_value();
        ASSERT_TRUE(finished(first));
        ASSERT_TRUE(finished(second));
        EXPECT_EQ(recorder_.events().size(), eventsBefore) << "the continue posted events";
        EXPECT_EQ(server().requests().size(), requestsBefore) << "the continue asked the server";
        EXPECT_TRUE(fileText() == package_);
        recorder_.setHook(nullptr);
    }
}

TEST_F(WorkerTest, FailedProbeEndsTheRunWithoutATransfer) {
    struct Case {
        const char* name;
        std::string address;
        int32_t status;
    };
    const Case cases[] = {
        {"no length", url("Lumidesk.pkg", "fault=chunked"), -1},
        {"empty address", "", CURLE_URL_MALFORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.reset();
        server().clearRequests();
        auto worker = startWorker(sequencer_.take(), record(c.address, 0));
        ASSERT_TRUE(finished(worker));
        const auto events = recorder_.events();
        ASSERT_EQ(events.size(), 1u) << describe(events);
        EXPECT_EQ(events[0].itype, 32);
        EXPECT_EQ(events[0].status, c.status);
        for (const auto& r : server().requests())
            EXPECT_TRUE(r.method == "HEAD" || r.range == "bytes=0-0") << "a transfer followed: " << r.line();
        EXPECT_FALSE(testsupport::Sandbox::exists(target()));
    }
}

TEST_F(WorkerTest, StopDuringTheProbeStopsThatWorkersTransferOnly) {
    testsupport::Sandbox::writeFile(target(), "");
    // The stop arrives while the probe runs, before any start event: no identifier yet.
    recorder_.setHook([&](const RecordedEvent& e) {
        if (e.itype == 2) {
            sequencer_.requestStop(0);
            recorder_.setHook(nullptr);
        }
    });
    auto stopped = startWorker(sequencer_.take(), record(url("Lumidesk.pkg"), 0));
    ASSERT_TRUE(finished(stopped));
    auto events = recorder_.events();
    EXPECT_EQ(runOrderProblem(events), "");
    ASSERT_EQ(events.size(), 3u) << describe(events);  // length, start, stopped
    EXPECT_TRUE(isStoppedFinal(events.back()));
    EXPECT_EQ(fileText(), "");

    // The stop belonged to that worker: the continue runs to the end.
    recorder_.reset();
    auto continued = startWorker(sequencer_.take(), record(url("Lumidesk.pkg"), 0));
    ASSERT_TRUE(finished(continued));
    events = recorder_.events();
    EXPECT_EQ(runOrderProblem(events), "");
    EXPECT_TRUE(isCompletion(events.back()));
    EXPECT_TRUE(fileText() == package_);
}

// The continue is clicked while the stopped worker is still handling a block: the new
// record's offset misses that block. The new worker waits for the old one and resumes
// where the file really ends, so the file is the package, byte for byte.
TEST_F(WorkerTest, ContinueWhileThePreviousWorkerRunsKeepsOneWriter) {
    testsupport::Sandbox::writeFile(target(), "");
    std::promise<std::future<void>> second;
    std::atomic<int> blocks{0};
    recorder_.setHook([&](const RecordedEvent& e) {
        if (e.itype != 1 || e.status != 0 || ++blocks != 2) return;
        // Inside the first worker's handling of its second block.
        sequencer_.requestStop(e.identifier);
        const int64_t staleOffset = recorder_.counted() - e.iMessage;
        const TransferSequencer::Ticket ticket = sequencer_.take();
        EXPECT_TRUE(ticket.predecessorRunning);
        second.set_value(startWorker(ticket, record(url("Lumidesk.pkg"), staleOffset)));
    });
    auto first = startWorker(sequencer_.take(), record(url("Lumidesk.pkg", "throttle=200000"), 0));
    ASSERT_TRUE(finished(first));
    auto secondWorker = second.get_future();
    ASSERT_EQ(secondWorker.wait_for(kTransferDeadline), std::future_status::ready);
    auto continued = secondWorker.get();
    ASSERT_TRUE(finished(continued));

    const auto runs = splitRuns(recorder_.events());
    ASSERT_EQ(runs.size(), 2u) << describe(recorder_.events());
    EXPECT_EQ(runOrderProblem(runs[0]), "");
    EXPECT_EQ(runOrderProblem(runs[1]), "");
    EXPECT_TRUE(isStoppedFinal(runs[0].back()));
    EXPECT_TRUE(isCompletion(runs[1].back()));
    const int64_t firstBytes = progressBytes(runs[0]);
    EXPECT_TRUE(fileText() == package_) << "file of " << fileText().size() << " bytes";

    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 4u);  // HEAD, GET, then the second worker's HEAD, GET
    EXPECT_EQ(requests[2].method, "HEAD");
    EXPECT_EQ(requests[3].range, "bytes=" + std::to_string(firstBytes) + "-");
}

// A continue after a stop that could not take effect (a stalled transfer): the new
// worker's probe-time clear of the flag must not revive the old transfer.
TEST_F(WorkerTest, ContinueAfterAStalledStopWaitsForTheOldTransferToEnd) {
    CurlWrapper::SetStallTimeoutForTesting(120);
    testsupport::Sandbox::writeFile(target(), "");
    std::promise<void> stalled;
    recorder_.setHook([&](const RecordedEvent& e) {
        if (e.itype == 1 && e.iMessage > 0 && recorder_.counted() == 30000) stalled.set_value();
    });
    auto first = startWorker(sequencer_.take(), record(url("Lumidesk.pkg", "fault=stall&after=30000"), 0));
    ASSERT_EQ(stalled.get_future().wait_for(kTransferDeadline), std::future_status::ready);
    sequencer_.requestStop(1);
    auto continued = startWorker(sequencer_.take(), record(url("Lumidesk.pkg"), recorder_.counted()));
    ASSERT_TRUE(finished(first));
    ASSERT_TRUE(finished(continued));

    const auto runs = splitRuns(recorder_.events());
    ASSERT_EQ(runs.size(), 2u) << describe(recorder_.events());
    EXPECT_TRUE(isStoppedFinal(runs[0].back()));
    EXPECT_TRUE(isCompletion(runs[1].back()));
    EXPECT_TRUE(fileText() == package_);
}
