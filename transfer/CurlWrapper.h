// The downloader's two HTTP requests over libcurl's easy interface, each run
// synchronously on the calling thread: the size probe and the body transfer. Everything
// they see is posted as a CurlMessage under "CurlCallbackMessage", on that thread (the
// download worker's).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "transfer/PackageIdentity.h"

class CurlWrapper {
public:
    CurlWrapper() = delete;

    // Any thread: sets the stop flag for a non-zero identifier, clears it for 0. Always 0.
    static int32_t SyncStop(int64_t identifier);
    // Header-only request; posts a length event (0) or a probe failure (-1 for no length,
    // 404 or 410; 22 for any other status that is not 2xx; else a libcurl code). With
    // probed, what the server said of the package. stopRequested is asked while the probe
    // waits: a stop ends it at once with the stopped progress event (result 42).
    static int32_t SyncHead(const std::string& url, PackageIdentity* probed = nullptr,
                            const std::function<bool()>& stopRequested = {});
    // Appends the body from offset on to stream; the libcurl result code, or 22 for an
    // answer with an error status and 33 when the answer is not the package from offset on.
    // An answer with the whole body instead of the range empties the file first (restart
    // event). A package with a known length completes only when the file then holds it.
    static int32_t SyncDownload(const std::string& url, FILE* stream, const int64_t& offset,
                                const PackageIdentity& package = {}, bool* startOver = nullptr);
    // Opens path for appending, runs SyncDownload and posts the final event. startOver:
    // set when what the file holds can no longer be resumed (a later attempt begins at 0).
    static int32_t SyncDownloadToFile(const std::string& url, const std::string& path, const int64_t& offset,
                                      const PackageIdentity& package = {}, bool* startOver = nullptr);

    // How long a request may receive nothing before it fails (30 s). Tests shorten it.
    static void SetStallTimeoutForTesting(long seconds);
};
