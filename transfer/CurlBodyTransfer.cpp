// The body transfer: the package from an offset on, appended to the temporary file, one
// progress event per block. The answer is judged before a byte of it reaches the file,
// the file never grows past the total the answer or the probe gave, and completion
// means the whole answer in the file that is still at its path.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/Log.h"
#include "transfer/CurlGlobal.h"
#include "transfer/CurlMessage.h"
#include "transfer/CurlRequest.h"
#include "transfer/CurlWrapper.h"

using namespace curlrequest;

namespace {

// A stop while data flows is caught by the write callback at the next block (result 23).
// Only when nothing has arrived for this long does the progress callback end the
// transfer itself, so that a stalled connection still stops.
constexpr auto kStalledStopGrace = std::chrono::milliseconds(200);

// Identifies the final event of a transfer that never got a stream.
constexpr int64_t kUnopenedStreamIdentifier = -2;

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
    return stopFlagSet() && now - watch->lastBlockAt >= kStalledStopGrace ? 1 : 0;
}

// fopen(path, "ab") that follows no symbolic link in the file's place or in its
// folder's: a link planted there after the folder was prepared would send the package's
// bytes to wherever it points. Such a file cannot be opened, like a missing folder. A
// folder removed since it was prepared is made again (the transfer then starts over).
FILE* openForAppending(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0 && errno == ENOENT && ::mkdir(folder.c_str(), 0777) == 0)
        folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

int64_t fileLength(FILE* stream) {
    struct stat st {};
    return ::fstat(fileno(stream), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The open file is still the one at its path: neither removed nor replaced (a folder
// removed or swapped during the transfer leaves the bytes where nobody will look).
bool stillAtPath(FILE* stream, const std::string& path) {
    struct stat open {
    }, atPath{};
    return ::fstat(fileno(stream), &open) == 0 && open.st_nlink > 0 && ::lstat(path.c_str(), &atPath) == 0 &&
           open.st_dev == atPath.st_dev && open.st_ino == atPath.st_ino;
}

// One body transfer: what the write callback needs besides the stream.
struct BodyTransfer {
    FILE* stream = nullptr;
    CURL* curl = nullptr;
    int64_t identifier = 0;
    const PackageIdentity* package = nullptr;  // the probe's; length -1 when none was made
    int64_t max = 0;                           // the largest package accepted
    int64_t fileBytes = 0;                     // what the file holds
    CURLcode verdict = CURLE_OK;               // our own failure, over libcurl's result
    int writeError = 0;                        // errno of a write to the file that failed
    bool startOver = false;                    // what the file holds can no longer be resumed

    // The request's answer.
    int64_t offset = 0;  // asked from
    bool judged = false;
    bool accepted = false;      // its body is the package from offset on (or from 0)
    bool satisfied = false;     // 416 while the file already holds the whole package
    bool otherContent = false;  // not the rest of the probed package: fetch it from byte 0
    long status = 0;
    int64_t expectedTotal = -1;  // what the file holds when complete; -1: what the server sent
    int64_t bound = 0;           // the file never grows past this
    PackageIdentity answered;    // the package whose bytes the answer carries

    void newRequest(int64_t from) {
        offset = from;
        judged = accepted = satisfied = otherContent = false;
        status = 0;
        expectedTotal = -1;
        bound = 0;
    }
};

// Empties the file and tells the view its count starts again from 0.
bool restartFile(BodyTransfer& t) {
    if (::ftruncate(fileno(t.stream), 0) != 0) {
        t.writeError = errno;
        t.verdict = CURLE_WRITE_ERROR;
        return false;
    }
    t.fileBytes = 0;
    postEvent(kCurlMessageRestart, 0, 0, t.identifier);
    return true;
}

// The answer's validators, where it sends them, are the probe's.
bool sameValidators(const PackageIdentity& answer, const PackageIdentity& probed) {
    return (answer.etag.empty() || answer.etag == probed.etag) &&
           (answer.lastModified.empty() || answer.lastModified == probed.lastModified);
}

// The body that follows is the package with this total (-1: unknown): from here on the
// file grows to the total and no further, and never past the largest package.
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
    // The answer knows the package's length better than a probe that disagrees.
    if (total >= 0 && t.package->length >= 0 && total != t.package->length)
        postEvent(kCurlMessageLength, 0, total, t.identifier);
}

// Decides, once the answer's header is in, whether its body is the package from offset on.
void judgeAnswer(BodyTransfer& t) {
    t.judged = true;
    t.status = responseCode(t.curl);
    const PackageIdentity& probed = *t.package;
    if (t.status == 200) {
        // The whole body: asked for, or the server ignored the range (or If-Range found
        // other content). Its own length first, else the probe's; a probe of 0 or none
        // says nothing, and the server's clean end then decides.
        const int64_t declared = contentLength(t.curl);
        const int64_t total = declared >= 0 ? declared : probed.length > 0 ? probed.length : -1;
        if (total <= t.max && t.fileBytes != 0 && !restartFile(t)) return;
        accept(t, total, answerIdentity(t.curl));
        return;
    }
    if (t.status == 206 && t.offset > 0) {
        // Only the rest of the probed package is joined to the file's bytes.
        ContentRange range;
        const bool parsed = parseContentRange(headerValue(t.curl, "Content-Range"), range);
        const PackageIdentity answer = answerIdentity(t.curl);
        bool rest = parsed && range.first == t.offset;
        if (probed.length >= 0)
            rest =
                rest && range.total == probed.length && range.last + 1 == range.total && sameValidators(answer, probed);
        if (!rest) {
            t.otherContent = true;
            return;
        }
        const int64_t declared = contentLength(t.curl);
        const int64_t total = range.total >= 0 ? range.total : declared >= 0 ? t.offset + declared : -1;
        accept(t, total, probed.length >= 0 ? probed : answer);
        return;
    }
    if (t.status == 416 && t.offset > 0) {
        // Nothing from offset on: complete only when the file already is the package;
        // otherwise the server's package is not the one the file began.
        t.satisfied = probed.length >= 0 && t.offset == probed.length && t.fileBytes == probed.length;
        if (t.satisfied) {
            t.answered = probed;
        } else {
            t.otherContent = true;
        }
        return;
    }
    // An error page or a redirect's body is not the package.
}

size_t OnDownLoadFile(char* data, size_t size, size_t count, void* userdata) {
    if (stopFlagSet()) return static_cast<size_t>(-1);  // not size * count: libcurl ends with its write error
    auto& t = *static_cast<BodyTransfer*>(userdata);
    if (!t.judged) {
        judgeAnswer(t);
        if (!t.accepted) return static_cast<size_t>(-1);  // nothing of it reaches the file
    }
    const size_t given = size * count;
    size_t room = given;
    if (t.bound - t.fileBytes < static_cast<int64_t>(given)) {
        // More than the answer's total: what fits is written, then the transfer fails.
        room = t.bound > t.fileBytes ? static_cast<size_t>(t.bound - t.fileBytes) : 0;
        t.verdict = CURLE_FILESIZE_EXCEEDED;
        t.startOver = true;
        if (room == 0) return 0;
    }
    FILE* stream = t.stream;
    errno = 0;
    const size_t written = std::fwrite(data, 1, room, stream);
    if (written < room) t.writeError = errno != 0 ? errno : EIO;
    std::fflush(stream);  // the bytes are in the file before anybody hears of them
    t.fileBytes += static_cast<int64_t>(written);
    postEvent(kCurlMessageProgress, 0, static_cast<int64_t>(written), t.identifier);
    return written;  // short (a full disk, the total): libcurl ends with its write error after this event
}

// The options of one request of the transfer: a range of our own rather than libcurl's
// resume, so an answer with the whole body is ours to judge (start over) instead of a
// failure with nothing written.
curl_slist* askFrom(CURL* curl, int64_t offset, const PackageIdentity& package, std::string& ifRange) {
    curl_easy_setopt(curl, CURLOPT_RANGE, static_cast<const char*>(nullptr));
    curl_slist* headers = nullptr;
    if (offset > 0) {
        char range[32];
        std::snprintf(range, sizeof range, "%lld-", static_cast<long long>(offset));
        curl_easy_setopt(curl, CURLOPT_RANGE, range);  // libcurl copies it
        if (!package.validator().empty()) {
            // The server sends the rest only while the content is still the probed one.
            ifRange = "If-Range: " + package.validator();
            headers = curl_slist_append(headers, ifRange.c_str());
        }
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    return headers;
}

// The result of one request, with our own judgement over libcurl's.
CURLcode runRequest(BodyTransfer& t, StallWatch& watch, const PackageIdentity& package) {
    std::string ifRange;
    curl_slist* headers = askFrom(t.curl, t.offset, package, ifRange);
    watch = StallWatch{};
    CURLcode result = curl_easy_perform(t.curl);
    // A stop ends a transfer with the write error, whether a block or the stall watch saw
    // it first (under load the first block may come after the watch's grace).
    if (result == CURLE_ABORTED_BY_CALLBACK && stopFlagSet()) result = CURLE_WRITE_ERROR;
    if (result == CURLE_OK && !t.judged) judgeAnswer(t);  // an answer without a body
    curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(headers);
    return result;
}

int32_t runBodyTransfer(const std::string& url, FILE* stream, int64_t offset, BodyTransferTerms* terms,
                        const std::string* path, int* writeError) {
    CurlTransferScope scope;
    const BodyTransferTerms noTerms;
    const PackageIdentity& package = terms ? terms->package : noTerms.package;
    CURLcode result = CURLE_FAILED_INIT;
    int32_t code = CURLE_FAILED_INIT;
    if (CURL* curl = curl_easy_init()) {
        BodyTransfer t;
        t.stream = stream;
        t.curl = curl;
        t.identifier = transferIdentifier(stream);
        t.package = &package;
        t.max = packageMaxBytes();
        t.answered = package;

        StallWatch watch;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnDownLoadFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
        // Stalls: no data for the stall time fails the transfer; a stop while nothing
        // arrives is seen by the progress callback, which the write callback never is.
        boundStall(curl);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

        postEvent(kCurlMessageStart, 0, -1, t.identifier);
        t.fileBytes = fileLength(stream);
        t.newRequest(offset);
        if (offset == 0 && (t.fileBytes != 0 || (terms && terms->recount))) {
            // Bytes in the file, or in the view's count, that belong to no answer of this request.
            restartFile(t);
        } else if (offset > 0 && t.fileBytes != offset) {
            // The file is not what the count says (removed or changed meanwhile): nothing to resume.
            platform::log("SyncDownload file length %lld, resume offset %lld: starting over",
                          static_cast<long long>(t.fileBytes), static_cast<long long>(offset));
            if (restartFile(t)) t.newRequest(0);
        }
        result = t.verdict == CURLE_OK ? runRequest(t, watch, package) : CURLE_WRITE_ERROR;
        if (t.otherContent && !stopFlagSet()) {
            // Not the rest of the same package: the package as it is now, from byte 0.
            platform::log("SyncDownload HTTP status:%ld is not the rest of the package: starting over", t.status);
            if (restartFile(t)) {
                t.newRequest(0);
                result = runRequest(t, watch, package);
            }
        }

        code = result;
        if (t.verdict != CURLE_OK && !(stopFlagSet() && result != CURLE_OK)) {
            if (t.verdict == CURLE_FILESIZE_EXCEEDED)
                platform::log("SyncDownload the answer goes past %lld bytes",
                              static_cast<long long>(t.accepted ? t.bound : t.max));
            code = t.verdict;
        } else if (result == CURLE_OK || (t.judged && !t.accepted && !stopFlagSet())) {
            const int64_t length = fileLength(stream);
            code = CURLE_OK;
            if (t.satisfied) {
                // Nothing was left to send: the file already is the package.
            } else if (!t.accepted && (t.status < 200 || t.status > 299) && t.status != 416) {
                platform::log("SyncDownload HTTP status:%ld", t.status);
                code = CURLE_HTTP_RETURNED_ERROR;
            } else if (!t.accepted) {
                platform::log("SyncDownload HTTP status:%ld", t.status);
                code = CURLE_RANGE_ERROR;
            } else if (t.expectedTotal >= 0 && length != t.expectedTotal) {
                // Complete means the whole answer, not whatever the connection carried.
                platform::log("SyncDownload file length %lld, package length %lld", static_cast<long long>(length),
                              static_cast<long long>(t.expectedTotal));
                t.startOver = true;
                code = CURLE_RANGE_ERROR;
            }
            if (code == CURLE_OK && path && !stillAtPath(stream, *path)) {
                platform::log("SyncDownload the temporary file was removed or replaced");
                t.startOver = true;
                code = CURLE_WRITE_ERROR;
            }
            if (code == CURLE_OK && t.answered.length < 0) t.answered.length = length;
        }
        if (terms) {
            terms->startOver = t.startOver;
            terms->held = t.answered;
        }
        if (writeError) *writeError = t.writeError;
        curl_easy_cleanup(curl);
    }
    platform::log("SyncDownload Return Code:%d", static_cast<int>(code));
    return code;
}

}  // namespace

int32_t CurlWrapper::SyncDownload(const std::string& url, FILE* stream, const int64_t& offset,
                                  BodyTransferTerms* terms) {
    return runBodyTransfer(url, stream, offset, terms, nullptr, nullptr);
}

int32_t CurlWrapper::SyncDownloadToFile(const std::string& url, const std::string& path, const int64_t& offset,
                                        BodyTransferTerms* terms) {
    FILE* stream = openForAppending(path);
    if (!stream) {
        // No transfer without a file: the view hears of it as of any failed transfer.
        const int error = errno;
        const int32_t result = CURLE_WRITE_ERROR;
        platform::log("SyncDownloadToFile cannot open the target file (errno %d), Return Code:%d", error,
                      static_cast<int>(result));
        if (stopFlagSet())
            postEvent(kCurlMessageProgress, 0, 0, kUnopenedStreamIdentifier);
        else
            postEvent(kCurlMessageProgress, -1, error, kUnopenedStreamIdentifier);
        return result;
    }
    // Unbuffered: fwrite's count is then what reached the file. A buffered remainder
    // that a later flush fails to write would be counted and yet missing.
    std::setvbuf(stream, nullptr, _IONBF, 0);

    int writeError = 0;
    const int32_t result = runBodyTransfer(url, stream, offset, terms, &path, &writeError);
    const int64_t identifier = transferIdentifier(stream);
    if (result != 0) {
        if (stopFlagSet())
            postEvent(kCurlMessageProgress, 0, 0, identifier);  // stopped
        else
            postEvent(kCurlMessageProgress, -1, writeError, identifier);  // failed; the write's errno, if one failed
    } else {
        postEvent(kCurlMessageCompletion, 0, 0, identifier);
    }
    std::fclose(stream);
    return result;
}
