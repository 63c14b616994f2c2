#include "transfer/CurlWrapper.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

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

size_t OnDownLoadFile(char* data, size_t size, size_t count, void* userdata) {
    if (bExit.load()) return static_cast<size_t>(-1);  // not size * count: libcurl ends with its write error
    FILE* stream = static_cast<FILE*>(userdata);
    const size_t written = std::fwrite(data, size, count, stream);
    std::fflush(stream);  // the bytes are in the file before anybody hears of them
    postEvent(kCurlMessageProgress, 0, static_cast<int64_t>(written), transferIdentifier(stream));
    return written;  // short (a full disk): libcurl ends with its write error after this event
}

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

int32_t CurlWrapper::SyncHead(const std::string& url) {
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

    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        curl_easy_cleanup(curl);
        postEvent(kCurlMessageProbeFailure, result, 0, kProbeIdentifier);
        return result;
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
    postEvent(kCurlMessageLength, 0, static_cast<int64_t>(length), kProbeIdentifier);
    curl_easy_cleanup(curl);
    return 0;
}

int32_t CurlWrapper::SyncDownload(const std::string& url, FILE* stream, const int64_t& offset) {
    CurlTransferScope scope;
    CURLcode result = CURLE_FAILED_INIT;
    if (CURL* curl = curl_easy_init()) {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnDownLoadFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, stream);
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
        // Stalls: no data for the stall time fails the transfer; a stop while nothing
        // arrives is seen by the progress callback, which the write callback never is.
        boundStall(curl);
        StallWatch watch;
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

        postEvent(kCurlMessageStart, 0, -1, transferIdentifier(stream));
        watch.lastBlockAt = std::chrono::steady_clock::now();
        result = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
    }
    platform::log("SyncDownload Return Code:%d", static_cast<int>(result));
    return result;
}

int32_t CurlWrapper::SyncDownloadToFile(const std::string& url, const std::string& path, const int64_t& offset) {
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

    const int32_t result = SyncDownload(url, stream, offset);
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
