// One synchronous URL request: a GET whose calling thread waits for the body or the
// time-out. Redirects are not followed.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace platform {

struct URLRequest {
    std::string url;
    std::chrono::milliseconds timeoutInterval{60000};
};

// The body of whatever response arrived, whatever its status; nothing when no complete
// response arrived within the time-out or the request could not be made.
std::optional<std::string> sendSynchronousRequest(const URLRequest& request);

}  // namespace platform
