/*
 * Starts a private session bus on a socket in a fresh folder under /tmp, runs the accessibility
 * bus launcher on it, then asks the launcher over that bus to enable accessibility. The
 * constructor takes these steps in order and stops at the first that fails, leaving ok_ false and
 * the reason in failure_. The destructor undoes them in reverse.
 */
#include "tests/support/AccessibilityBus.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/ChildProcess.h"
#include "tests/support/Deadlines.h"
#include "tests/support/Sandbox.h"

namespace testsupport {
namespace {
constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kSend = "/usr/bin/dbus-send";
constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
}  // namespace

AccessibilityBus::AccessibilityBus() {
    for (const char* tool : {kDaemon, kSend, kLauncher}) {
        if (::access(tool, X_OK) != 0) {
            failure_ = std::string(tool) + " is not installed";
            return;
        }
    }
    char tmpl[] = "/tmp/lumidesk-a11y-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        failure_ = "no folder for the bus";
        return;
    }
    folder_ = tmpl;
    const std::string socket = folder_ + "/bus";
    address_ = "unix:path=" + socket;
    // --nofork keeps the daemon as the very process ChildProcess started, so running() and the
    // final kill reach it.
    session_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kDaemon, "--session", "--nofork", "--address=" + address_});
    // A daemon that dies early ends the wait at once; the second running() tells that case from a
    // socket that is ready.
    if (!waitFor([&] { return std::filesystem::exists(socket) || !session_->running(); }, kProcessDeadline) ||
        !session_->running()) {
        failure_ = "the session bus did not start: " + session_->output();
        return;
    }
    // Replaces any inherited address, so the launcher and dbus-send talk to this bus and not to
    // the desktop's own.
    const std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", address_}};
    launcher_ = std::make_unique<ChildProcess>(std::vector<std::string>{kLauncher, "--launch-immediately"}, env);
    // What a screen reader does when it starts: it switches accessibility on. The launcher
    // answers once it has taken its name on the bus.
    ok_ = waitFor(
        [&] {
            ChildProcess set({kSend, "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                              "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                              "variant:boolean:true"},
                             env);
            return set.waitForExit(kProcessDeadline) && set.exitStatus() == 0;
        },
        kProcessDeadline, std::chrono::milliseconds(100));
    if (!ok_) failure_ = "accessibility could not be switched on: " + launcher_->output();
}

AccessibilityBus::~AccessibilityBus() {
    launcher_.reset();
    session_.reset();
    if (!folder_.empty()) {
        std::error_code ec;
        // A daemon ended by SIGKILL cannot remove its own socket, so the folder goes with its
        // content.
        std::filesystem::remove_all(folder_, ec);
    }
}

}  // namespace testsupport
