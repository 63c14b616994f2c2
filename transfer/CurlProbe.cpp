// The size probe: a header-only request, or, where HEAD tells nothing (refused, no
// length, no answer), a GET of the first byte. Posts one event: the length, a probe failure, or the stopped final
// event.
#include <curl/curl.h>

#include <cstdio>
#include <memory>

#include "platform/Log.h"
#include "transfer/CurlGlobal.h"
#include "transfer/CurlMessage.h"
#include "transfer/CurlRequest.h"
#include "transfer/CurlWrapper.h"

using namespace curlrequest;

namespace {

// The first-byte GET: its header goes to standard output (the log), as a HEAD's does;
// its body is not kept.
struct FirstByteProbe {
    bool bodyCut = false;  // the body was cut off after the header: not a failure
};

// The header is only copied into the log: a log on a full disk must not fail the probe.
size_t OnProbeHeader(char* data, size_t size, size_t count, void*) {
    std::fwrite(data, size, count, stdout);
    std::fflush(stdout);
    if (std::ferror(stdout)) std::clearerr(stdout);
    return count;
}

size_t OnProbeBody(char*, size_t, size_t, void* userdata) {
    static_cast<FirstByteProbe*>(userdata)->bodyCut = true;
    return 0;  // less than given: the request ends here
}

// The probe's request has run: judges its answer and posts the one event. The caller
// keeps the handle.
int32_t finishProbe(CURL* curl, CURLcode result, bool firstByte, PackageIdentity* probed) {
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        // The user stopped while the probe waited: the stopped state, no failure.
        platform::log("SyncHead stopped");
        postEvent(kCurlMessageProgress, 0, 0, kProbeIdentifier);
        return result;
    }
    if (result != CURLE_OK) {
        postEvent(kCurlMessageProbeFailure, result, 0, kProbeIdentifier);
        return result;
    }
    // Redirects are not followed and an error page is not the package: only a 2xx answer
    // describes it.
    const long status = responseCode(curl);
    if (status < 200 || status > 299) {
        platform::log("SyncHead HTTP status:%ld", status);
        if (status == 404 || status == 410) {
            platform::log("Target File does not exists");
            postEvent(kCurlMessageProbeFailure, -1, 0, kProbeIdentifier);
            return -1;
        }
        postEvent(kCurlMessageProbeFailure, CURLE_HTTP_RETURNED_ERROR, 0, kProbeIdentifier);
        return CURLE_HTTP_RETURNED_ERROR;
    }
    // The 64-bit length: -1 when the answer gives none. A first byte's 206 gives the
    // package's length as its Content-Range total.
    curl_off_t length = 0;
    CURLcode info = CURLE_OK;
    if (firstByte && status == 206) {
        ContentRange range;
        length = parseContentRange(headerValue(curl, "Content-Range"), range) ? range.total : -1;
    } else {
        info = curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    }
    if (length < 0) {
        platform::log("Target File does not exists");
        postEvent(kCurlMessageProbeFailure, -1, 0, kProbeIdentifier);
        return -1;
    }
    if (info != CURLE_OK) {
        postEvent(kCurlMessageProbeFailure, info, 0, kProbeIdentifier);
        return info;
    }
    const int64_t max = packageMaxBytes();
    if (length > max) {
        platform::log("SyncHead package length %lld above the largest accepted %lld", static_cast<long long>(length),
                      static_cast<long long>(max));
        postEvent(kCurlMessageProbeFailure, CURLE_FILESIZE_EXCEEDED, 0, kProbeIdentifier);
        return CURLE_FILESIZE_EXCEEDED;
    }
    if (probed) {
        *probed = answerIdentity(curl);
        probed->length = length;
    }
    postEvent(kCurlMessageLength, 0, length, kProbeIdentifier);
    return 0;
}

// Whether the HEAD's answer says nothing of the package that a GET of its first byte
// would: HEAD refused (405, 501), a 2xx without a length (a cache before a compressing
// origin), or no answer at all, an empty reply or a reset (a server that closes on HEAD).
bool headTellsNothing(CURL* curl, CURLcode result) {
    if (result == CURLE_GOT_NOTHING || result == CURLE_RECV_ERROR) {
        platform::log("SyncHead Return Code:%d", static_cast<int>(result));
        return true;
    }
    if (result != CURLE_OK) return false;
    const long status = responseCode(curl);
    if (status == 405 || status == 501) {
        platform::log("SyncHead HTTP status:%ld", status);
        return true;
    }
    if (status >= 200 && status <= 299 && contentLength(curl) < 0) {
        platform::log("SyncHead HTTP status:%ld without a length", status);
        return true;
    }
    return false;
}

}  // namespace

int32_t CurlWrapper::SyncHead(const std::string& url, PackageIdentity* probed,
                              const std::function<bool()>& stopRequested) {
    CurlTransferScope scope;
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    CURL* curl = handle.get();
    if (!curl) {
        postEvent(kCurlMessageProbeFailure, CURLE_FAILED_INIT, 0, kProbeIdentifier);
        return CURLE_FAILED_INIT;
    }
    // The response header goes to standard output, which is the log file, so every probe
    // leaves the server's header in the log.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADER, 1L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnProbeHeader);
    boundStall(curl);  // a server that accepts and never answers must not hold the worker
    CURLcode result = performUntilStopped(curl, stopRequested);
    if (!headTellsNothing(curl, result)) return finishProbe(curl, result, false, probed);

    // The first byte of a GET tells the same. The handle starts over with none of the
    // HEAD's options.
    platform::log("SyncHead asks for the first byte instead");
    curl_easy_reset(curl);
    FirstByteProbe firstByte;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_RANGE, "0-0");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnProbeHeader);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnProbeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &firstByte);
    boundStall(curl);
    result = performUntilStopped(curl, stopRequested);
    if (result == CURLE_WRITE_ERROR && firstByte.bodyCut) result = CURLE_OK;
    return finishProbe(curl, result, true, probed);
}
