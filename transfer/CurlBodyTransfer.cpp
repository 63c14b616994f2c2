// The body transfer: the package from an offset on, appended to the temporary file, one
// progress event per block. The answer is judged before a byte of it reaches the file,
// the file never grows past the total the answer or the probe gave, and completion
// means the whole answer in the file that is still at its path.
#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "transfer/BodyTransfer.h"
#include "transfer/CurlGlobal.h"
#include "transfer/CurlMessage.h"
#include "transfer/CurlRequest.h"
#include "transfer/CurlWrapper.h"

using namespace curlrequest;
using bodytransfer::BodyTransfer;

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
    CURLcode result;
    {
        // Each block's event waits for the main thread: beside it, that wait wakes no other CPU.
        platform::BesideMainThread beside;
        result = curl_easy_perform(t.curl);
    }
    // A stop ends a transfer with the write error, whether a block or the stall watch saw
    // it first (under load the first block may come after the watch's grace).
    if (result == CURLE_ABORTED_BY_CALLBACK && stopFlagSet()) result = CURLE_WRITE_ERROR;
    if (result == CURLE_OK && !t.judged) bodytransfer::judgeAnswer(t);  // an answer without a body
    curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(headers);
    return result;
}

void setTransferOptions(CURL* curl, const std::string& url, BodyTransfer& t, StallWatch& watch) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, bodytransfer::OnDownLoadFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Stalls: no data for the stall time fails the transfer; a stop while nothing
    // arrives is seen by the progress callback, which the write callback never is.
    boundStall(curl);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

// Where the first request asks from: the offset when the file holds exactly that much.
void prepareFile(BodyTransfer& t, int64_t offset, bool recount) {
    t.fileBytes = bodytransfer::fileLength(t.stream);
    t.newRequest(offset);
    if (offset == 0 && (t.fileBytes != 0 || recount)) {
        // Bytes in the file, or in the view's count, that belong to no answer of this request.
        bodytransfer::restartFile(t);
    } else if (offset > 0 && t.fileBytes != offset) {
        // The file is not what the count says (removed or changed meanwhile): nothing to resume.
        platform::log("SyncDownload file length %lld, resume offset %lld: starting over",
                      static_cast<long long>(t.fileBytes), static_cast<long long>(offset));
        if (bodytransfer::restartFile(t)) t.newRequest(0);
    }
}

// The request, and when its answer was not the rest of the same package, the package as
// it is now, from byte 0.
CURLcode runRequests(BodyTransfer& t, StallWatch& watch, const PackageIdentity& package) {
    CURLcode result = t.verdict == CURLE_OK ? runRequest(t, watch, package) : CURLE_WRITE_ERROR;
    if (t.otherContent && !stopFlagSet()) {
        platform::log("SyncDownload HTTP status:%ld is not the rest of the package: starting over", t.status);
        if (bodytransfer::restartFile(t)) {
            t.newRequest(0);
            result = runRequest(t, watch, package);
        }
    }
    return result;
}

// A transfer that libcurl ended well, or whose answer was refused: whether the file now
// holds the whole answer, in its place.
int32_t judgeCompletion(BodyTransfer& t, const std::string* path) {
    const int64_t length = bodytransfer::fileLength(t.stream);
    int32_t code = CURLE_OK;
    if (t.satisfied) {
        // Nothing was left to send: the file already is the package.
    } else if (t.encoded) {
        code = CURLE_BAD_CONTENT_ENCODING;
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
    if (code == CURLE_OK && path && !bodytransfer::stillAtPath(t.stream, *path)) {
        platform::log("SyncDownload the temporary file was removed or replaced");
        t.startOver = true;
        code = CURLE_WRITE_ERROR;
    }
    if (code == CURLE_OK && t.answered.length < 0) t.answered.length = length;
    return code;
}

// The transfer's result: our own failure over libcurl's, unless a stop ended it.
int32_t outcome(BodyTransfer& t, CURLcode result, const std::string* path) {
    if (t.verdict != CURLE_OK && !(stopFlagSet() && result != CURLE_OK)) {
        if (t.verdict == CURLE_FILESIZE_EXCEEDED)
            platform::log("SyncDownload the answer goes past %lld bytes",
                          static_cast<long long>(t.accepted ? t.bound : t.max));
        return t.verdict;
    }
    if (result == CURLE_OK || (t.judged && !t.accepted && !stopFlagSet())) return judgeCompletion(t, path);
    return result;
}

int32_t runBodyTransfer(const std::string& url, FILE* stream, int64_t offset, BodyTransferTerms* terms,
                        const std::string* path, int* writeError) {
    CurlTransferScope scope;
    const BodyTransferTerms noTerms;
    const PackageIdentity& package = terms ? terms->package : noTerms.package;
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
        setTransferOptions(curl, url, t, watch);

        postEvent(kCurlMessageStart, 0, -1, t.identifier);
        prepareFile(t, offset, terms && terms->recount);
        const CURLcode result = runRequests(t, watch, package);
        code = outcome(t, result, path);
        bodytransfer::removeAtBound(t, path);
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
    FILE* stream = bodytransfer::openForAppending(path);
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
