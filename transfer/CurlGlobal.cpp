#include "transfer/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/Log.h"

namespace {
struct State {
    std::mutex mutex;
    int active = 0;
    bool initialized = false;
};
State& state() {
    static auto* s = new State;
    return *s;
}
}  // namespace

void curlGlobalInit() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    curl_global_init(CURL_GLOBAL_ALL);  // the result is not looked at
    s.initialized = true;
}

bool curlGlobalCleanupWhenIdle() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.active > 0) {
        platform::log("curl clean-up skipped: a transfer is still running");
        return false;
    }
    if (s.initialized) curl_global_cleanup();
    s.initialized = false;
    return true;
}

CurlTransferScope::CurlTransferScope() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // A transfer after a clean-up (the window went away, the process goes on) needs the
    // global state back; made here, under the lock, never concurrently with a clean-up.
    if (!s.initialized) {
        curl_global_init(CURL_GLOBAL_ALL);
        s.initialized = true;
    }
    ++s.active;
}

CurlTransferScope::~CurlTransferScope() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    --s.active;
}

int curlActiveTransfers() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.active;
}
