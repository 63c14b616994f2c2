// The tests' own observer of "CurlCallbackMessage": records every event, counts the bytes
// of good progress events the way the view does, and can run a hook inside the post
// (on the posting thread, before the post returns).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct RecordedEvent {
    int32_t itype = 0;
    int32_t status = 0;
    int64_t iMessage = 0;
    int64_t identifier = 0;
    double timestamp = 0;
};

class EventRecorder {
public:
    // Registered once per process (registrations are never removed); reset per test.
    static EventRecorder& instance();

    void reset();
    std::vector<RecordedEvent> events() const;
    // Called for each event after it was recorded and counted.
    void setHook(std::function<void(const RecordedEvent&)> hook);
    // Sum of good progress events since reset, like the view's _iStartPos.
    const std::atomic<int64_t>& counted() const { return counted_; }
    void setCounted(int64_t bytes) { counted_ = bytes; }

private:
    EventRecorder();
    void record(const RecordedEvent& event);

    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    std::function<void(const RecordedEvent&)> hook_;
    std::atomic<int64_t> counted_{0};
};

// Checks one body transfer's events: a start event, progress events, exactly one final
// event at the end, one non-zero identifier throughout. Empty when they are in order,
// else what is wrong.
std::string bodyOrderProblem(const std::vector<RecordedEvent>& events);
// A restart event (64) may come right after the start event, before any block, then a
// length event (2) with the answer's own total.
// The same for a whole worker run: the probe's one event first (identifier -1); after a
// probe failure or a probe ended by a stop nothing more, else a body transfer.
std::string runOrderProblem(const std::vector<RecordedEvent>& events);
// Bytes reported by good progress events with a non-zero count.
int64_t progressBytes(const std::vector<RecordedEvent>& events);
std::string describe(const std::vector<RecordedEvent>& events);

inline bool isStoppedFinal(const RecordedEvent& e) { return e.itype == 1 && e.status == 0 && e.iMessage == 0; }
inline bool isFailedFinal(const RecordedEvent& e) { return e.itype == 1 && e.status == -1; }
inline bool isCompletion(const RecordedEvent& e) { return e.itype == 4 && e.status == 0; }
