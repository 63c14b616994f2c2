#include "transfer/CurlWrapper.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Date.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "transfer/CurlGlobal.h"
#include "transfer/CurlMessage.h"

namespace {

// True: the running body transfer ends at its next block. Written by the main thread
// (stop) and the worker (clear after the probe), read by the worker.
std::atomic<bool> bExit{false};

// A connection that delivers nothing for this long is given up (1 byte/s minimum).
std::atomic<long> stallTimeoutSeconds{30};

// A stop while data flows is caught by the write callback at the next block (result 23).
// Only when nothing has arrived for this long does the progress callback end the
// transfer itself, so that a stalled connection still stops.
constexpr auto kStalledStopGrace = std::chrono::milliseconds(200);

// Identifies the final event of a transfer that never got a stream.
constexpr int64_t kUnopenedStreamIdentifier = -2;

constexpr int64_t kProbeIdentifier = -1;

// A record on the stack: posting allocates nothing, and delivery is synchronous, so the
// record outlives every observer's use of it.
void postEvent(int32_t itype, int32_t status, int64_t iMessage, int64_t identifier) {
    CurlMessage msg;
    msg.setItype(itype);
    msg.setStatus(status);
    msg.setIMessage(iMessage);
    msg.setIdentifier(identifier);
    msg.setTimestamp(platform::timeIntervalSince1970());
    platform::NotificationCenter::defaultCenter().postNotification(kCurlCallbackMessage, &msg);
}

int64_t transferIdentifier(FILE* stream) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(stream)); }

struct StallWatch {
    curl_off_t received = 0;
    std::chrono::steady_clock::time_point lastBlockAt = std::chrono::steady_clock::now();
};

int OnTransferInfo(void* clientp, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* watch = static_cast<StallWatch*>(clientp);
    const auto now = std::chrono::steady_clock::now();
    if (dlnow != watch->received) {
        watch->received = dlnow;
        watch->lastBlockAt = now;
        return 0;
    }
    return bExit.load() && now - watch->lastBlockAt >= kStalledStopGrace ? 1 : 0;
}

void boundStall(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallTimeoutSeconds.load());
}

// fopen(path, "ab") that follows no symbolic link in the file's place or in its
// folder's: a link planted there after the folder was prepared would send the package's
// bytes to wherever it points. Such a file cannot be opened, like a missing folder.
FILE* openForAppending(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) return nullptr;
    const int fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    const int openError = errno;
    ::close(folderFd);
    if (fd < 0) {
        errno = openError;
        return nullptr;
    }
    FILE* stream = ::fdopen(fd, "ab");
    if (!stream) ::close(fd);
    return stream;
}

}  // namespace

int32_t CurlWrapper::SyncStop(int64_t identifier) {
    bExit.store(identifier != 0);
    return 0;
}

void CurlWrapper::SetStallTimeoutForTesting(long seconds) { stallTimeoutSeconds.store(seconds); }

namespace {

// Runs the request through a multi handle of its own so that a stop is seen within one
// short poll, also while the server answers nothing.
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
        if (!running) break;
        if (stopRequested()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) result = msg->data.result;
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

std::string headerValue(CURL* curl, const char* name) {
    struct curl_header* header = nullptr;
    if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header || !header->value) return {};
    return header->value;
}

// A strong ETag, else Last-Modified: what If-Range may carry. A weak tag proves nothing
// about the bytes.
std::string validatorOf(CURL* curl) {
    std::string etag = headerValue(curl, "ETag");
    if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
    return headerValue(curl, "Last-Modified");
}

long responseCode(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

}  // namespace

int32_t CurlWrapper::SyncHead(const std::string& url, PackageIdentity* probed,
                              const std::function<bool()>& stopRequested) {
    CurlTransferScope scope;
    CURL* curl = curl_easy_init();
    if (!curl) {
        postEvent(kCurlMessageProbeFailure, CURLE_FAILED_INIT, 0, kProbeIdentifier);
        return CURLE_FAILED_INIT;
    }
    // No write function: libcurl passes the response header to standard output, which
    // is the log file, so every probe leaves the server's header in the log.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADER, 1L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    boundStall(curl);  // a server that accepts and never answers must not hold the worker

    const CURLcode result = performUntilStopped(curl, stopRequested);
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        // The user stopped while the probe waited: the stopped state, no failure.
        curl_easy_cleanup(curl);
        platform::log("SyncHead stopped");
        postEvent(kCurlMessageProgress, 0, 0, kProbeIdentifier);
        return result;
    }
    if (result != CURLE_OK) {
        curl_easy_cleanup(curl);
        postEvent(kCurlMessageProbeFailure, result, 0, kProbeIdentifier);
        return result;
    }
    // Redirects are not followed and an error page is not the package: only a 2xx answer
    // describes it.
    const long status = responseCode(curl);
    if (status < 200 || status > 299) {
        platform::log("SyncHead HTTP status:%ld", status);
        curl_easy_cleanup(curl);
        if (status == 404 || status == 410) {
            platform::log("Target File does not exists");
            postEvent(kCurlMessageProbeFailure, -1, 0, kProbeIdentifier);
            return -1;
        }
        postEvent(kCurlMessageProbeFailure, CURLE_HTTP_RETURNED_ERROR, 0, kProbeIdentifier);
        return CURLE_HTTP_RETURNED_ERROR;
    }
    double length = 0.0;
    // The double form reports -1 when the response carries no length.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const CURLcode info = curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD, &length);
#pragma GCC diagnostic pop
    if (length < 0) {
        platform::log("Target File does not exists");
        postEvent(kCurlMessageProbeFailure, -1, 0, kProbeIdentifier);
        curl_easy_cleanup(curl);
        return -1;
    }
    if (info != CURLE_OK) {
        curl_easy_cleanup(curl);
        postEvent(kCurlMessageProbeFailure, info, 0, kProbeIdentifier);
        return info;
    }
    if (probed) {
        probed->length = static_cast<int64_t>(length);
        probed->validator = validatorOf(curl);
    }
    postEvent(kCurlMessageLength, 0, static_cast<int64_t>(length), kProbeIdentifier);
    curl_easy_cleanup(curl);
    return 0;
}

namespace {

// One body transfer: what the write callback needs besides the stream.
struct BodyTransfer {
    FILE* stream = nullptr;
    CURL* curl = nullptr;
    int64_t offset = 0;
    int64_t identifier = 0;
    const PackageIdentity* package = nullptr;
    bool judged = false;
    bool accepted = false;      // the answer is the package from offset on (or from 0)
    bool satisfied = false;     // 416 while the file already holds the whole package
    bool startOver = false;     // what the file holds can no longer be resumed
    long status = 0;
    int64_t expectedLength = -1;  // the whole package's length, when known
};

int64_t fileLength(FILE* stream) {
    struct stat st{};
    return ::fstat(fileno(stream), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Empties the file and tells the view its count starts again from 0.
void restartFile(BodyTransfer& t) {
    if (::ftruncate(fileno(t.stream), 0) != 0) {
        t.accepted = false;
        return;
    }
    postEvent(kCurlMessageRestart, 0, 0, t.identifier);
}

// "bytes A-B/L": A and L (L -1 when "*"); false when the text is not of that form.
bool parseContentRange(const std::string& text, int64_t& first, int64_t& total) {
    long long a = 0, b = 0;
    char rest[32] = {0};
    if (std::sscanf(text.c_str(), "bytes %lld-%lld/%31s", &a, &b, rest) != 3) return false;
    first = a;
    total = rest[0] == '*' ? -1 : std::strtoll(rest, nullptr, 10);
    return true;
}

// Decides, once the answer's header is in, whether its body is the package from offset on.
void judgeAnswer(BodyTransfer& t) {
    t.judged = true;
    t.status = responseCode(t.curl);
    t.expectedLength = t.package ? t.package->length : -1;
    if (t.status == 200) {
        // The whole body: the server ignored the range, or If-Range found other content.
        t.accepted = true;
        if (t.expectedLength < 0) {
            curl_off_t length = -1;
            if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
                t.expectedLength = length;
        }
        if (fileLength(t.stream) != 0) restartFile(t);
        return;
    }
    if (t.status == 206 && t.offset > 0) {
        int64_t first = -1, total = -1;
        if (parseContentRange(headerValue(t.curl, "Content-Range"), first, total) && first == t.offset &&
            (t.expectedLength < 0 || total < 0 || total == t.expectedLength)) {
            t.accepted = true;
            if (t.expectedLength < 0) t.expectedLength = total;
            return;
        }
        t.startOver = true;
        return;
    }
    if (t.status == 416 && t.offset > 0) {
        // Nothing from offset on: complete only when the file already is the package.
        t.satisfied = t.expectedLength >= 0 && t.offset == t.expectedLength && fileLength(t.stream) == t.expectedLength;
        if (!t.satisfied) t.startOver = true;
        return;
    }
    // An error page or a redirect's body is not the package.
}

size_t OnDownLoadFile(char* data, size_t size, size_t count, void* userdata) {
    if (bExit.load()) return static_cast<size_t>(-1);  // not size * count: libcurl ends with its write error
    auto& t = *static_cast<BodyTransfer*>(userdata);
    if (!t.judged) {
        judgeAnswer(t);
        if (!t.accepted) return static_cast<size_t>(-1);  // nothing of it reaches the file
    }
    FILE* stream = t.stream;
    const size_t written = std::fwrite(data, size, count, stream);
    std::fflush(stream);  // the bytes are in the file before anybody hears of them
    postEvent(kCurlMessageProgress, 0, static_cast<int64_t>(written), t.identifier);
    return written;  // short (a full disk): libcurl ends with its write error after this event
}

}  // namespace

int32_t CurlWrapper::SyncDownload(const std::string& url, FILE* stream, const int64_t& offset,
                                  const PackageIdentity& package, bool* startOver) {
    CurlTransferScope scope;
    CURLcode result = CURLE_FAILED_INIT;
    int32_t code = CURLE_FAILED_INIT;
    if (CURL* curl = curl_easy_init()) {
        BodyTransfer t;
        t.stream = stream;
        t.curl = curl;
        t.offset = offset;
        t.identifier = transferIdentifier(stream);
        t.package = &package;

        // A range of our own rather than libcurl's resume: an answer with the whole body
        // is then ours to judge (start over) instead of a failure with nothing written.
        char range[32];
        std::snprintf(range, sizeof range, "%lld-", static_cast<long long>(offset));
        curl_slist* headers = nullptr;
        std::string ifRange;
        if (offset > 0 && !package.validator.empty()) {
            // The server sends the rest only while the content is still the probed one.
            ifRange = "If-Range: " + package.validator;
            headers = curl_slist_append(headers, ifRange.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnDownLoadFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        if (offset > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range);
        if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
        // Stalls: no data for the stall time fails the transfer; a stop while nothing
        // arrives is seen by the progress callback, which the write callback never is.
        boundStall(curl);
        StallWatch watch;
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

        postEvent(kCurlMessageStart, 0, -1, t.identifier);
        // Offset 0 into a file that holds bytes: they belong to no answer of this request.
        if (offset == 0 && fileLength(stream) > 0) restartFile(t);
        watch.lastBlockAt = std::chrono::steady_clock::now();
        result = curl_easy_perform(curl);
        if (result == CURLE_OK && !t.judged) judgeAnswer(t);  // an answer without a body
        code = result;
        if (result == CURLE_OK || (t.judged && !t.accepted && !bExit.load())) {
            if (t.satisfied) {
                code = CURLE_OK;
            } else if (!t.accepted && (t.status < 200 || t.status > 299) && t.status != 416) {
                platform::log("SyncDownload HTTP status:%ld", t.status);
                code = CURLE_HTTP_RETURNED_ERROR;
            } else if (!t.accepted) {
                platform::log("SyncDownload HTTP status:%ld", t.status);
                code = CURLE_RANGE_ERROR;
            } else if (t.expectedLength >= 0 && fileLength(stream) != t.expectedLength) {
                // Complete means the whole package, not whatever the connection carried.
                platform::log("SyncDownload file length %lld, package length %lld",
                              static_cast<long long>(fileLength(stream)), static_cast<long long>(t.expectedLength));
                t.startOver = true;
                code = CURLE_RANGE_ERROR;
            }
        }
        if (startOver) *startOver = t.startOver;
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
    }
    platform::log("SyncDownload Return Code:%d", static_cast<int>(code));
    return code;
}

int32_t CurlWrapper::SyncDownloadToFile(const std::string& url, const std::string& path, const int64_t& offset,
                                        const PackageIdentity& package, bool* startOver) {
    FILE* stream = openForAppending(path);
    if (!stream) {
        // No transfer without a file: the view hears of it as of any failed transfer.
        const int error = errno;
        const int32_t result = CURLE_WRITE_ERROR;
        platform::log("SyncDownloadToFile cannot open the target file (errno %d), Return Code:%d", error,
                      static_cast<int>(result));
        if (bExit.load())
            postEvent(kCurlMessageProgress, 0, 0, kUnopenedStreamIdentifier);
        else
            postEvent(kCurlMessageProgress, -1, 0, kUnopenedStreamIdentifier);
        return result;
    }
    // Unbuffered: fwrite's count is then what reached the file. A buffered remainder
    // that a later flush fails to write would be counted and yet missing.
    std::setvbuf(stream, nullptr, _IONBF, 0);

    const int32_t result = SyncDownload(url, stream, offset, package, startOver);
    const int64_t identifier = transferIdentifier(stream);
    if (result != 0) {
        if (bExit.load())
            postEvent(kCurlMessageProgress, 0, 0, identifier);  // stopped
        else
            postEvent(kCurlMessageProgress, -1, 0, identifier);  // failed
    } else {
        postEvent(kCurlMessageCompletion, 0, 0, identifier);
    }
    std::fclose(stream);
    return result;
}
