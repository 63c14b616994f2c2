// What the probe and the body transfer share inside the transfer engine: posting events,
// the stop flag, the bounds on a request, and reading an answer's header.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <string>

#include "transfer/PackageIdentity.h"

namespace curlrequest {

inline constexpr int64_t kProbeIdentifier = -1;

// A record on the stack: posting allocates nothing, and delivery is synchronous.
void postEvent(int32_t itype, int32_t status, int64_t iMessage, int64_t identifier);

// The stop flag: true while the running body transfer is to end at its next block.
// Written by the main thread (stop) and the worker (clear after the probe).
bool stopFlagSet();
void setStopFlag(bool set);

// How long a request may receive nothing before it fails.
void setStallSeconds(long seconds);

// A connection that delivers nothing for the stall time fails the request.
void boundStall(CURL* curl);

// The largest package accepted (the setting); never below 0.
int64_t packageMaxBytes();

// Runs the request through a multi handle of its own so that a stop is seen within one
// short poll, also while the server answers nothing. Without stopRequested: easy perform.
CURLcode performUntilStopped(CURL* curl, const std::function<bool()>& stopRequested);

long responseCode(CURL* curl);
// The last answer's header of that name; empty when it sent none.
std::string headerValue(CURL* curl, const char* name);
// The answer's validators (its length is left to the caller).
PackageIdentity answerIdentity(CURL* curl);
// The length libcurl read from the answer's Content-Length; -1 when it gave none.
int64_t contentLength(CURL* curl);

// "bytes A-B/L" with decimal numbers that fit 64 bits; total -1 for "*". False when the
// text is not of that form or B < A.
struct ContentRange {
    int64_t first = -1;
    int64_t last = -1;
    int64_t total = -1;
};
bool parseContentRange(const std::string& text, ContentRange& range);

}  // namespace curlrequest
