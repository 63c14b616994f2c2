// Closing the downloader while its worker waits for the main thread in the per-block hop:
// the main thread runs the close instead of the hop, and the process still ends, with
// status 0, its statistics submitted and the transfer's libcurl state left alone.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/Application.h"
#include "platform/Window.h"
#include "tests/support/LogLines.h"
#include "tests/support/RoadTest.h"

using namespace std::chrono_literals;
using testsupport::hasLogLine;
using testsupport::Sandbox;

namespace {

// Large enough that the transfer is far from its end when the main thread stops serving it.
std::string largePackage() {
    std::string bytes(32 * 1024 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i / 4096);
    return bytes;
}

using CloseDuringDownload = testsupport::RoadTest;

}  // namespace

TEST_F(CloseDuringDownload, TheCloseButtonEndsTheProcessWhileTheWorkerWaitsInItsHop) {
    const std::string package = largePackage();
    testsupport::ForkedChild downloader([&] {
        Sandbox::writeFile(sandbox_.packageFolder() + "/Lumidesk.pkg", package);
        sandbox_.startServer();
        openWindow();
        click("start_button");
        ASSERT_TRUE(waitUntil([&] { return counted() > 0; }));
        // The main thread stops turning its loop: the worker counts at most one more block
        // and then waits in that block's hop.
        std::this_thread::sleep_for(100ms);
        const int64_t held = counted();
        std::this_thread::sleep_for(200ms);
        // The close ends the process with 0 whatever was found before it: a finding ends it first.
        if (counted() != held || held >= static_cast<int64_t>(package.size())) {
            std::printf("the worker was not held in its hop: %lld, then %lld bytes\n", static_cast<long long>(held),
                        static_cast<long long>(counted()));
            std::fflush(nullptr);
            _exit(3);
        }
        platform::Application::shared().mainWindow()->performClose();  // as the close button
        ADD_FAILURE() << "the close sequence returned";
    });
    // The group stays until the submit is recorded: the statistics tool the close started runs in it.
    const bool ended = downloader.waitForExit(testsupport::kProcessDeadline);
    const std::string output = downloader.output();
    ASSERT_TRUE(ended) << "the downloader did not end: " << output;
    EXPECT_EQ(downloader.exitStatus(), 0) << output;
    EXPECT_TRUE(hasLogLine(output, "window close")) << output;
    EXPECT_TRUE(hasLogLine(output, "curl clean-up skipped: a transfer is still running")) << output;
    EXPECT_FALSE(output.find("SyncDownload Return Code:") != std::string::npos)
        << "the transfer ended before the process: " << output;
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            const auto lines = testsupport::statisticsLines(sandbox_.home());
            return testsupport::statisticsSubmits(lines) == 1;
        },
        testsupport::kProcessDeadline));
    downloader.killGroup(SIGKILL);  // whatever the downloader left running in its group
    EXPECT_EQ(testsupport::sanitizerReport(output), nullptr) << output;
}
