// The body transfer's write callback: one block of the answer into the file, flushed,
// then one progress event; nothing is written before the answer has been judged.
#include <cerrno>
#include <cstdio>

#include "transfer/BodyTransfer.h"
#include "transfer/CurlMessage.h"
#include "transfer/CurlRequest.h"

using namespace curlrequest;

namespace bodytransfer {

size_t OnDownLoadFile(char* data, size_t size, size_t count, void* userdata) {
    if (stopFlagSet()) return static_cast<size_t>(-1);  // not size * count: libcurl ends with its write error
    auto& t = *static_cast<BodyTransfer*>(userdata);
    if (!t.judged) {
        judgeAnswer(t);
        if (!t.accepted) return static_cast<size_t>(-1);  // nothing of it reaches the file
    }
    const size_t room = roomWithinBound(t, size * count);
    if (room == 0 && t.verdict == CURLE_FILESIZE_EXCEEDED) return 0;
    FILE* stream = t.stream;
    errno = 0;
    const size_t written = std::fwrite(data, 1, room, stream);
    if (written < room) t.writeError = errno != 0 ? errno : EIO;
    std::fflush(stream);  // the bytes are in the file before anybody hears of them
    t.fileBytes += static_cast<int64_t>(written);
    postEvent(kCurlMessageProgress, 0, static_cast<int64_t>(written), t.identifier);
    return written;  // short (a full disk, the total): libcurl ends with its write error after this event
}

}  // namespace bodytransfer
