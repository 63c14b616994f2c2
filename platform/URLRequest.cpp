/*
 * Makes one blocking GET through libcurl and collects the body in memory. appendBody runs inside
 * curl_easy_perform; when it refuses data the transfer fails, so the caller gets nothing instead
 * of a truncated body.
 */
#include "platform/URLRequest.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

namespace platform {
namespace {
struct Body {
    std::string bytes;
    std::size_t largest;
};

size_t appendBody(char* data, size_t size, size_t count, void* userdata) {
    Body& body = *static_cast<Body*>(userdata);
    const size_t n = size * count;
    // The bytes held never exceed largest, so the subtraction cannot wrap. With largest 10 and 8
    // held, 2 more fit and 3 are refused.
    if (n > body.largest - body.bytes.size()) return 0;  // libcurl ends the transfer with a write error
    body.bytes.append(data, n);
    return n;
}
}  // namespace

std::optional<std::string> sendSynchronousRequest(const URLRequest& request) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return std::nullopt;
    Body body{{}, request.largestBody};
    // libcurl's defaults otherwise: a plain GET, no redirects followed.
    curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
    // Limits the whole transfer, connecting included; libcurl takes 0 as no limit.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutInterval.count()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl.get()) != CURLE_OK) return std::nullopt;
    return std::move(body.bytes);
}

}  // namespace platform
