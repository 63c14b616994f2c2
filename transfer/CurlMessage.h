// One transfer event, posted as the object of the notification "CurlCallbackMessage".
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Object.h"

inline constexpr const char* kCurlCallbackMessage = "CurlCallbackMessage";

enum CurlMessageType : int32_t {
    kCurlMessageProgress = 1,  // failed final (status -1): iMessage the errno of a failed write to the file, else 0
    kCurlMessageLength = 2,    // the probe's; again from the transfer when its answer gives another (probe not 0)
    kCurlMessageCompletion = 4,
    kCurlMessageStop = 8,
    kCurlMessageStart = 16,
    kCurlMessageProbeFailure = 32,
    // The transfer starts over from byte 0: the file was emptied, the count goes to 0.
    kCurlMessageRestart = 64,
};

// A plain record; every field starts at 0 and a poster sets only those the event has.
class CurlMessage : public platform::Object {
public:
    int64_t iMessage() const { return iMessage_.load(std::memory_order_relaxed); }
    void setIMessage(int64_t v) { iMessage_.store(v, std::memory_order_relaxed); }
    int64_t identifier() const { return identifier_.load(std::memory_order_relaxed); }
    void setIdentifier(int64_t v) { identifier_.store(v, std::memory_order_relaxed); }
    double timestamp() const { return timestamp_.load(std::memory_order_relaxed); }
    void setTimestamp(double v) { timestamp_.store(v, std::memory_order_relaxed); }
    int32_t status() const { return status_.load(std::memory_order_relaxed); }
    void setStatus(int32_t v) { status_.store(v, std::memory_order_relaxed); }
    int32_t itype() const { return itype_.load(std::memory_order_relaxed); }
    void setItype(int32_t v) { itype_.store(v, std::memory_order_relaxed); }

private:
    std::atomic<int64_t> iMessage_{0};
    std::atomic<int64_t> identifier_{0};
    std::atomic<double> timestamp_{0};
    std::atomic<int32_t> status_{0};
    std::atomic<int32_t> itype_{0};
};
