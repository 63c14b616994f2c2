/*
 * Posts transfer events, keeps the process-wide stop flag and stall time, runs a curl request that
 * can be interrupted, and reads its answer. SyncHead bounds a handle with boundStall, runs it
 * through performUntilStopped and only then reads status and headers from that same handle.
 * performUntilStopped never looks at the stop flag; it asks the function its caller passes.
 */
#include "transfer/CurlRequest.h"

#include <atomic>
#include <limits>

#include "platform/Date.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "transfer/CurlMessage.h"

namespace curlrequest {
namespace {

std::atomic<bool> bExit{false};

// 1 byte/s minimum over this time.
std::atomic<long> stallTimeoutSeconds{30};

// Digits of a non-negative decimal that fits 64 bits; p moves past them. False for none
// or an overflow.
bool parseDecimal(const char*& p, int64_t& value) {
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        // Tested before multiplying, since signed overflow is undefined: 922337203685477580 may
        // still take a 7, but an 8 is refused.
        if (v > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

}  // namespace

void postEvent(int32_t itype, int32_t status, int64_t iMessage, int64_t identifier) {
    CurlMessage msg;
    msg.setItype(itype);
    msg.setStatus(status);
    msg.setIMessage(iMessage);
    msg.setIdentifier(identifier);
    msg.setTimestamp(platform::timeIntervalSince1970());
    platform::NotificationCenter::defaultCenter().postNotification(kCurlCallbackMessage, &msg);
}

// The default sequentially consistent order matters here: TransferSequencer relies on it so that a
// stop is not lost to a clear.
bool stopFlagSet() { return bExit.load(); }
void setStopFlag(bool set) { bExit.store(set); }

void setStallSeconds(long seconds) { stallTimeoutSeconds.store(seconds); }

void boundStall(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallTimeoutSeconds.load());
}

int64_t packageMaxBytes() {
    const int64_t max = platform::settings().packageMaxBytes;
    // A zero or negative setting gives 0, so the probe then refuses any length above 0.
    return max > 0 ? max : 0;
}

CURLcode performUntilStopped(CURL* curl, const std::function<bool()>& stopRequested) {
    if (!stopRequested) return curl_easy_perform(curl);
    if (stopRequested()) return CURLE_ABORTED_BY_CALLBACK;
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi, curl);
    CURLcode result = CURLE_OK;
    int running = 1;
    while (running) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        // A request that has finished keeps its own result, even if a stop arrives now.
        if (!running) break;
        if (stopRequested()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    // The transfer's own result comes only as a message, which must be read before the handle is
    // removed.
    if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) result = msg->data.result;
    }
    // Detached first, so the caller can still read the answer from the easy handle.
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

long responseCode(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::string headerValue(CURL* curl, const char* name) {
    struct curl_header* header = nullptr;
    if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header || !header->value) return {};
    return header->value;
}

PackageIdentity answerIdentity(CURL* curl) {
    PackageIdentity identity;
    identity.etag = headerValue(curl, "ETag");
    identity.lastModified = headerValue(curl, "Last-Modified");
    return identity;
}

int64_t contentLength(CURL* curl) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
    return length >= 0 ? static_cast<int64_t>(length) : -1;
}

bool parseContentRange(const std::string& text, ContentRange& range) {
    const char* p = text.c_str();
    if (text.compare(0, 6, "bytes ") != 0) return false;
    p += 6;
    ContentRange r;
    // "bytes 0-0/5000" gives 0, 0 and 5000. A short text fails at its terminator, before p is read
    // again.
    if (!parseDecimal(p, r.first) || *p++ != '-' || !parseDecimal(p, r.last) || *p++ != '/') return false;
    if (*p == '*') {
        ++p;
    } else if (!parseDecimal(p, r.total)) {
        return false;
    }
    // Positions count from 0, so "bytes 0-4999/5000" passes and "bytes 0-5000/5000" fails. On
    // failure the caller's range stays unchanged.
    if (*p != '\0' || r.last < r.first || (r.total >= 0 && r.last >= r.total)) return false;
    range = r;
    return true;
}

}  // namespace curlrequest
