// The view's worker: startWorker runs downloadThread with the record on a thread of its
// own, and the view's requestStop reaches a transfer whose probe was still running.
#include "platform/Thread.h"
#include "platform/headless/Headless.h"
#include "tests/support/TransferFixture.h"
#include "transfer/ComParam.h"
#include "view/CoreImageView.h"

TEST_F(TransferTest, ViewWorkerRemembersAStopThatCameDuringTheProbe) {
    platform::headless::becomeMainThread();
    auto view = CoreImageView::initWithFrame(platform::makeRect(0, 0, 640, 400));
    view->buildDownloadScreen();
    // Bytes of no probe this view made: they cannot be resumed.
    testsupport::Sandbox::writeFile(target(), "kept");

    recorder_.setHook([&](const RecordedEvent& e) {
        if (e.itype == 2) view->requestStop();  // before the start event: no identifier yet
    });
    auto param = std::make_shared<ComParam>();
    param->setIstartpos(4);
    param->setFilepath(target());
    param->setFileurl(url("Lumidesk.pkg"));
    view->startWorker(param);

    // The main thread keeps turning: the view's handling may wait for it.
    ASSERT_TRUE(
        platform::headless::runUntil([] { return platform::Thread::liveCount() == 0; }, std::chrono::seconds(60)));
    const auto events = recorder_.events();
    EXPECT_EQ(runOrderProblem(events), "");
    ASSERT_EQ(events.size(), 4u) << describe(events);
    EXPECT_EQ(events[2].itype, 64) << "the download starts over";
    EXPECT_TRUE(isStoppedFinal(events.back()));
    EXPECT_EQ(fileText(), "");
    EXPECT_EQ(view->iStartPos(), 0);
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "");
}
