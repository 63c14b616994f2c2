// How far a body transfer may write: the answer's total, else the probe's length, never
// past the largest package. Bytes past a bound can never be the package.
#include <unistd.h>

#include "transfer/BodyTransfer.h"
#include "transfer/CurlMessage.h"
#include "transfer/CurlRequest.h"

using namespace curlrequest;

namespace bodytransfer {

void accept(BodyTransfer& t, int64_t total, const PackageIdentity& answered) {
    if (total > t.max) {
        t.verdict = CURLE_FILESIZE_EXCEEDED;
        t.startOver = true;
        return;
    }
    t.accepted = true;
    t.expectedTotal = total;
    t.bound = total >= 0 ? total : t.max;
    t.answered = answered;
    t.answered.length = total;
    // The answer knows the package's length better than a probe that disagrees. A probe
    // of 0 keeps the bar still for the whole transfer: nothing to correct.
    if (total >= 0 && t.package->length > 0 && total != t.package->length)
        postEvent(kCurlMessageLength, 0, total, t.identifier);
}

size_t roomWithinBound(BodyTransfer& t, size_t given) {
    if (t.bound - t.fileBytes >= static_cast<int64_t>(given)) return given;
    // More than the answer's total: what fits is written, then the transfer fails.
    t.verdict = CURLE_FILESIZE_EXCEEDED;
    t.startOver = true;
    return t.bound > t.fileBytes ? static_cast<size_t>(t.bound - t.fileBytes) : 0;
}

void removeAtBound(BodyTransfer& t, const std::string* path) {
    if (t.verdict != CURLE_FILESIZE_EXCEEDED || !path || !stillAtPath(t.stream, *path)) return;
    if (::unlink(path->c_str()) != 0) return;  // the next attempt still starts over (startOver)
    t.fileBytes = 0;
}

}  // namespace bodytransfer
