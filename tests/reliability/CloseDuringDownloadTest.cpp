// Closing the downloader while its worker waits for the main thread in the per-block hop:
// the main thread runs the close instead of the hop, and the process still ends, with
// status 0, its statistics submitted and the transfer's libcurl state left alone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/Application.h"
#include "platform/Window.h"
#include "tests/reliability/ForkedRun.h"
#include "tests/support/Road.h"

using namespace std::chrono_literals;
using namespace reliability;
using testsupport::Road;
using testsupport::Sandbox;

namespace {

// Large enough that the transfer is far from its end when the main thread stops serving it.
std::string largePackage() {
    std::string bytes(32 * 1024 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i / 4096);
    return bytes;
}

bool hasLine(const std::string& log, const std::string& line) {
    return log.find("] " + line + "\n") != std::string::npos;
}

}  // namespace

TEST(CloseDuringDownload, TheCloseButtonEndsTheProcessWhileTheWorkerWaitsInItsHop) {
    Sandbox sandbox;
    const std::string package = largePackage();
    const std::string output = sandbox.path() + "/downloader.log";
    const pid_t pid = startForked(
        [&] {
            Road road(sandbox);
            Sandbox::writeFile(sandbox.path() + "/soft/Lumidesk.pkg", package);
            road.startServer();
            road.openWindow();
            road.click("start_button");
            ASSERT_TRUE(road.waitUntil([&] { return road.counted() > 0; }));
            // The main thread stops turning its loop: the worker counts at most one more block
            // and then waits in that block's hop.
            std::this_thread::sleep_for(100ms);
            const int64_t held = road.counted();
            std::this_thread::sleep_for(200ms);
            // The close ends the process with 0 whatever was found before it: a finding ends it first.
            if (road.counted() != held || held >= static_cast<int64_t>(package.size())) {
                std::printf("the worker was not held in its hop: %lld, then %lld bytes\n", static_cast<long long>(held),
                            static_cast<long long>(road.counted()));
                std::fflush(nullptr);
                _exit(3);
            }
            platform::Application::shared().mainWindow()->performClose();  // as the close button
            ADD_FAILURE() << "the close sequence returned";
        },
        output);
    ChildOutcome end = waitForked(pid, testsupport::kProcessDeadline, output);
    ASSERT_TRUE(end.ended) << "the downloader did not end: " << end.output;
    EXPECT_EQ(end.status, 0) << end.output;
    EXPECT_TRUE(hasLine(end.output, "window close")) << end.output;
    EXPECT_TRUE(hasLine(end.output, "curl clean-up skipped: a transfer is still running")) << end.output;
    EXPECT_FALSE(end.output.find("SyncDownload Return Code:") != std::string::npos)
        << "the transfer ended before the process: " << end.output;
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            const auto lines = testsupport::statisticsLines(sandbox.home());
            return std::count(lines.begin(), lines.end(), "13") == 1;
        },
        testsupport::kProcessDeadline));
    for (const char* report : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:"})
        EXPECT_EQ(end.output.find(report), std::string::npos) << end.output;
}
