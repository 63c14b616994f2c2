// One synchronous URL request: a GET whose calling thread waits for the body or the
// time-out. Redirects are not followed.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

struct URLRequest {
    // A server decides how much it sends; within the time-out a fast one could fill memory.
    static constexpr std::size_t kLargestBody = std::size_t{1} << 20;

    std::string url;
    std::chrono::milliseconds timeoutInterval{60000};
    std::size_t largestBody = kLargestBody;
};

// The body of whatever response arrived, whatever its status; nothing when no complete
// response arrived within the time-out, the body was larger than largestBody, or the
// request could not be made.
std::optional<std::string> sendSynchronousRequest(const URLRequest& request);

}  // namespace platform
