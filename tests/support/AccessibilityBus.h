// What a screen reader brings to a desktop, for tests of what the window announces: a
// session message bus of the test's own, the accessibility bus on it, and accessibility
// switched on, as a screen reader switches it on. All of it stops when this goes away.
#pragma once

#include <memory>
#include <string>

namespace testsupport {

class ChildProcess;

class AccessibilityBus {
public:
    AccessibilityBus();
    ~AccessibilityBus();
    bool ok() const { return ok_; }
    std::string failure() const { return failure_; }
    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& sessionAddress() const { return address_; }

private:
    std::string folder_;
    std::string address_;
    std::unique_ptr<ChildProcess> session_;
    std::unique_ptr<ChildProcess> launcher_;
    bool ok_ = false;
    std::string failure_;
};

}  // namespace testsupport
