// The download road in the running process, on a sandbox: the downloader's own bundle in
// the sandbox (channel file beside it, WebStatistics inside), the window loaded from the
// interface description on the headless backend, and a user who clicks shown buttons.
// The package server is the sandbox's. RoadTest.h makes it a test fixture; a test that
// runs the road in a forked child makes one there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/Sandbox.h"
#include "tests/support/ScreenButtons.h"
#include "tests/support/StatusTexts.h"

class CoreImageView;

namespace testsupport {

using namespace texts;

class Road {
public:
    // statisticsTool: what lies at Contents/MacOS/WebStatistics ("" for nothing).
    explicit Road(Sandbox& sandbox, const std::string& statisticsTool = builtStatisticsTool());
    ~Road();  // expectNoWorkerLeft()
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    static std::string builtStatisticsTool();
    void useStatisticsTool(const std::string& path);  // "" for none

    void writeChannel(const std::string& text);

    void openWindow();
    CoreImageView& view() const { return *view_; }
    const std::shared_ptr<CoreImageView>& viewPointer() const { return view_; }

    // A click as the user makes it: the button must be shown.
    void click(const std::string& button);
    bool isShown(const std::string& button) const;
    Buttons shownButtons() const;  // in screen order
    std::string status() const;
    int64_t counted() const;

    // Turns the main loop until cond holds; false at the deadline.
    bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline = kProcessDeadline);
    // No worker or installation stage runs, and the main thread has run what they asked.
    bool waitIdle(std::chrono::milliseconds deadline = kProcessDeadline);
    // Idle with this status text.
    bool settleAt(const std::string& statusText, std::chrono::milliseconds deadline = kProcessDeadline);
    // The end of the road: waits for the workers; one still running fails the test, and the
    // server is stopped so that its transfer ends.
    void expectNoWorkerLeft();

    std::string downloadFolder() const { return place_.home() + "/Downloads/CVInst"; }
    std::string temporaryFile() const { return downloadFolder() + "/Lumidesk.tmp"; }
    std::string packageFile() const { return downloadFolder() + "/Lumidesk.pkg"; }
    static int64_t fileSize(const std::string& path);  // -1 when missing
    // The process's own log (its standard error).
    std::string log() const;

private:
    Sandbox& place_;  // the sandbox the road lies in
    std::shared_ptr<CoreImageView> view_;
};

}  // namespace testsupport
