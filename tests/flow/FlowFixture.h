// The whole downloader in-process on the headless backend, on the road of the fixture
// chain (tests/support/RoadTest.h), with what the flow tests watch besides: every change
// on the screen, the transfer events and the reported codes, and the process's log. Each
// test runs in a process of its own (the view registers for transfer events for good).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/package_server/PackageServer.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/LogLines.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/RefusingFolders.h"
#include "tests/support/RoadTest.h"
#include "tests/support/TransferFixture.h"  // packageBytes

class CoreImageView;

// What the user could see change: one entry per setter call on the status line, the
// speed label or the progress bar, with the view's byte count at that moment.
struct ScreenChange {
    enum class What { Status, Speed, Bar } what;
    std::string text;  // status and speed
    double value = 0;  // bar
    int64_t counted = 0;
    std::chrono::steady_clock::time_point at;
};

using namespace testsupport;  // the road, its buttons and texts
using testsupport::UnwritableFolder;

class DownloadFlowTest : public RoadTest {
protected:
    void TearDown() override;

    // Serves bytes as /soft/<name> (the package the test expects, for package_).
    void servePackage(const std::string& bytes, const std::string& name = "Lumidesk.pkg");
    // The server over the sandbox's package folder (optionally throttled, all requests).
    void startServer(int64_t throttle = 0) { sandbox_.startServer(throttle); }
    // The window as the application loads it, watched from then on.
    void openWindow();

    void turnOnce();
    // The installation run that follows a completion ends with refused rights.
    void refuseRightsOnce();
    // Waits for a completed download's installation to end with the rights refused.
    void waitForRightsRefused();
    // Clicks start, then stop once more than 100 KB came in, and waits until the stop has
    // settled and no worker runs.
    void startThenStopPartWay();

    // Event codes recorded by the statistics tool ("14 <code>"), once at least n are
    // there and a little longer nothing more came.
    std::vector<std::string> settledCodes(size_t n);
    std::vector<std::string> codesNow() const;

    std::vector<std::string> statusTexts() const;  // successive different texts
    std::vector<ScreenChange> changes(ScreenChange::What what) const;
    void forgetChanges();

    // Of the server running now.
    std::vector<RecordedRequest> requests() const { return server().requests(); }
    std::string log() const { return stderr_.text(); }

    // Every worker run's events (stop events left out), split at their probe events.
    std::vector<std::vector<RecordedEvent>> runs() const;

    OutputCapture stderr_{STDERR_FILENO};
    std::string package_;
    std::shared_ptr<CoreImageView> view_;
    EventRecorder* recorder_ = nullptr;
};
