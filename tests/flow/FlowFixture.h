// The whole downloader in-process on the headless backend, on the road of
// tests/support/Road.h, with what the flow tests watch besides: every change on the
// screen, the transfer events and the reported codes. Each test runs in a process of its
// own (the view registers for transfer events for good).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/package_server/PackageServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/StatusTexts.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/RefusingFolders.h"
#include "tests/support/Road.h"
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

using namespace testsupport::texts;
using testsupport::UnwritableFolder;

class DownloadFlowTest : public ::testing::Test {
protected:

    void SetUp() override;
    void TearDown() override;

    // Serves bytes as /soft/<name>; starts the server (optionally throttled, all requests).
    void servePackage(const std::string& bytes, const std::string& name = "Lumidesk.pkg");
    void startServer(int64_t throttle = 0);
    // The channel file beside the bundle; "Lumidesk.pkg" unless the test says otherwise.
    void writeChannel(const std::string& text);
    void setDownloadHost(const std::string& host);
    // The window as the application loads it; the downloader view is found in it.
    void openWindow();

    // A click as the user makes it: the button must be shown.
    void click(const std::string& buttonName) { road_->click(buttonName); }
    bool isShown(const std::string& buttonName) const { return road_->isShown(buttonName); }
    std::vector<std::string> shownButtons() const { return road_->shownButtons(); }  // in screen order
    std::string status() const { return road_->status(); }

    // Turns the main loop until cond holds; false at the deadline.
    bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline = testsupport::kProcessDeadline) {
        return road_->waitUntil(cond, deadline);
    }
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

    std::string downloadFolder() const { return road_->downloadFolder(); }
    std::string temporaryFile() const { return road_->temporaryFile(); }
    std::string packageFile() const { return road_->packageFile(); }
    static int64_t fileSize(const std::string& path) { return testsupport::Road::fileSize(path); }
    std::vector<RecordedRequest> requests() const { return server_->requests(); }
    std::string log() const { return stderr_->text(); }
    static bool hasLogLine(const std::string& log, const std::string& text);

    // Empty when identical, else where the two differ.
    static std::string difference(const std::string& actual, const std::string& expected) {
        return testsupport::difference(actual, expected);
    }

    // Every worker run's events (stop events left out), split at their probe events.
    std::vector<std::vector<RecordedEvent>> runs() const;

    testsupport::Sandbox sandbox_;
    std::unique_ptr<testsupport::StderrCapture> stderr_;
    std::optional<testsupport::Road> road_;
    std::string package_;
    PackageServer* server_ = nullptr;  // the road's, once started
    std::shared_ptr<CoreImageView> view_;
    EventRecorder* recorder_ = nullptr;
};
