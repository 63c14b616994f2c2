/*
 * Collects the transfer events posted to the notification center and judges whether their order is
 * right. The single recorder copies each message into a RecordedEvent, stores it under mutex_,
 * updates a running byte count and then calls the hook. The free functions work on a list such as
 * events() returns: the two order checks give an empty string or the first problem they find, and
 * runOrderProblem hands what follows the probe's event to bodyOrderProblem.
 */
#include "tests/support/EventRecorder.h"

#include <sstream>

#include "platform/NotificationCenter.h"
#include "transfer/CurlMessage.h"

EventRecorder& EventRecorder::instance() {
    // Never deleted, because the observer registered in the constructor holds its this pointer for
    // the rest of the process.
    static auto* recorder = new EventRecorder;
    return *recorder;
}

EventRecorder::EventRecorder() {
    platform::NotificationCenter::defaultCenter().addObserver(
        kCurlCallbackMessage, [this](const platform::Notification& note) {
            const auto* m = static_cast<CurlMessage*>(note.object);
            // The fields are copied out, so a recorded event does not need the message to outlive
            // the post.
            record({m->itype(), m->status(), m->iMessage(), m->identifier(), m->timestamp()});
        });
}

void EventRecorder::reset() {
    std::lock_guard lock(mutex_);
    events_.clear();
    hook_ = nullptr;
    counted_ = 0;
}

std::vector<RecordedEvent> EventRecorder::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void EventRecorder::setHook(std::function<void(const RecordedEvent&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void EventRecorder::record(const RecordedEvent& event) {
    // The hook is copied under the lock and called after its release, so it may itself call
    // events(), setHook() or reset(), which would otherwise deadlock on this mutex.
    std::function<void(const RecordedEvent&)> hook;
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        hook = hook_;
    }
    if (event.itype == 1 && event.status == 0) counted_ += event.iMessage;
    if (event.itype == 64) counted_ = 0;  // the file was emptied
    if (hook) hook(event);
}

// Looks at the last event first, since the other identifiers are compared with its own, then at
// the start, then at the rest. For types 16, 1, 1, 4 the start sets i to 1 and the loop checks
// indexes 1 and 2.
std::string bodyOrderProblem(const std::vector<RecordedEvent>& events) {
    if (events.empty()) return "no events";
    const RecordedEvent& last = events.back();
    const bool lastIsFinal = isCompletion(last) || isStoppedFinal(last) || isFailedFinal(last);
    if (!lastIsFinal) return "the last event is not a final event: " + describe(events);
    if (last.identifier == 0) return "the final event has no identifier";
    size_t i = 0;
    // Without a start event only a lone final event is accepted.
    if (events[0].itype == 16) {
        if (events[0].iMessage != -1 || events[0].status != 0) return "bad start event: " + describe(events);
        i = 1;
        // A start over from byte 0 comes before any block, and so does the length the
        // answer gives when the probe said another.
        if (i + 1 < events.size() && events[i].itype == 64) {
            if (events[i].identifier != last.identifier) return "identifier changed within the transfer";
            ++i;
        }
        // i + 1 keeps the final event out of the optional steps, as it does in the loop below.
        if (i + 1 < events.size() && events[i].itype == 2) {
            if (events[i].identifier != last.identifier || events[i].status != 0 || events[i].iMessage < 0)
                return "bad length event within the transfer: " + describe(events);
            ++i;
        }
    } else if (events.size() != 1) {
        return "no start event before the blocks: " + describe(events);
    }
    for (; i + 1 < events.size(); ++i) {
        const RecordedEvent& e = events[i];
        if (e.itype != 1 || e.status != 0) return "not a progress event in the middle: " + describe(events);
        if (e.identifier != last.identifier) return "identifier changed within the transfer";
    }
    // The loop began after the start event, so that event's identifier is compared here.
    if (events[0].identifier != last.identifier) return "identifier changed within the transfer";
    return "";
}

std::string runOrderProblem(const std::vector<RecordedEvent>& events) {
    if (events.empty()) return "no events";
    const RecordedEvent& probe = events[0];
    if (probe.identifier != -1 || (probe.itype != 2 && probe.itype != 32 && !isStoppedFinal(probe)))
        return "the run does not begin with the probe's event: " + describe(events);
    if (probe.itype == 32 || isStoppedFinal(probe))
        return events.size() == 1 ? "" : "events after a failed or stopped probe: " + describe(events);
    if (probe.status != 0) return "length event with a status";
    // A length event with nothing after it fails here with "no events", as a body transfer must
    // follow.
    return bodyOrderProblem({events.begin() + 1, events.end()});
}

// Unlike counted_, this sum is not cleared by a restart: 100 bytes, a 64 event, then 50 bytes give
// 150 here and 50 there.
int64_t progressBytes(const std::vector<RecordedEvent>& events) {
    int64_t sum = 0;
    for (const auto& e : events)
        if (e.itype == 1 && e.status == 0) sum += e.iMessage;
    return sum;
}

std::string describe(const std::vector<RecordedEvent>& events) {
    std::ostringstream out;
    for (const auto& e : events) out << "[type " << e.itype << " status " << e.status << " msg " << e.iMessage << "] ";
    return out.str();
}
