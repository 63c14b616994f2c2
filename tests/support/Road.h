// The download road in the running process, for the flow and reliability suites: the
// downloader's own bundle in a sandbox (channel file beside it, WebStatistics inside), the
// window loaded from the interface description on the headless backend, and a user who
// clicks shown buttons. Also the package server, which a test may restart on the same port
// with another fault, so that the address the view keeps leads to the new one.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/package_server/PackageServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/StatusTexts.h"

class CoreImageView;

namespace testsupport {

using namespace texts;

using Buttons = std::vector<std::string>;
inline const Buttons kOnlyContinue{"continue_button"};
inline const Buttons kOnlyStop{"stop_button"};
inline const Buttons kOnlyRetry{"retryDownload_button"};
inline const Buttons kOnlyContinueInstall{"continueInsTall_button"};
inline const Buttons kNone{};

class Road {
public:
    // statisticsTool: what lies at Contents/MacOS/WebStatistics ("" for nothing).
    explicit Road(const testsupport::Sandbox& sandbox, const std::string& statisticsTool = builtStatisticsTool());
    ~Road();  // waits for the workers, stops the server

    static std::string builtStatisticsTool();

    void writeChannel(const std::string& text);
    void setDownloadHost(const std::string& hostAndPort);
    // (Re)starts the server on the port it had (a new one the first time).
    void startServer(PackageFault fault = {}, int64_t throttle = 0);
    void stopServer();
    PackageServer& server() { return *server_; }
    std::vector<RecordedRequest> requests() const;  // of every server so far
    std::vector<RecordedRequest> gets() const;

    void openWindow();
    CoreImageView& view() const { return *view_; }
    const std::shared_ptr<CoreImageView>& viewPointer() const { return view_; }

    void click(const std::string& button);
    bool isShown(const std::string& button) const;
    Buttons shownButtons() const;
    std::string status() const;
    int64_t counted() const;

    bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline = testsupport::kProcessDeadline);
    // No worker or installation stage runs, and the main thread has run what they asked.
    bool waitIdle(std::chrono::milliseconds deadline = testsupport::kProcessDeadline);
    // Idle with this status text.
    bool settleAt(const std::string& statusText, std::chrono::milliseconds deadline = testsupport::kProcessDeadline);

    std::string downloadFolder() const { return home_ + "/Downloads/CVInst"; }
    std::string temporaryFile() const { return downloadFolder() + "/Lumidesk.tmp"; }
    std::string packageFile() const { return downloadFolder() + "/Lumidesk.pkg"; }
    static int64_t fileSize(const std::string& path);  // -1 when missing
    // The process's own log (its standard error).
    std::string log() const;

private:
    std::string sandboxPath_;
    std::string home_;
    std::string logPath_;
    int port_ = 0;
    std::unique_ptr<PackageServer> server_;
    std::vector<RecordedRequest> earlierRequests_;
    std::shared_ptr<CoreImageView> view_;
};

}  // namespace testsupport
