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
    // Header-only request (a GET of the first byte where HEAD is answered 405 or 501, a
    // 2xx without a length, an empty reply or a reset);
    // posts a length event (0) or a probe failure (-1 for no length, 404 or 410; 22 for
    // any other status that is not 2xx; 63 for a length above the largest package; else a
    // libcurl code). With probed, what the server said of the package. stopRequested is
    // asked while the probe waits: a stop ends it at once with the stopped progress event
    // (result 42).
    static int32_t SyncHead(const std::string& url, PackageIdentity* probed = nullptr,
                            const std::function<bool()>& stopRequested = {});
    // Appends the body from offset on to stream; the libcurl result code, or 22 for an
    // answer with an error status, 33 when the answer is not the package (or not all of
    // it), 61 for a content coding other than identity and 63 when it goes past its total
    // or the largest package (SyncDownloadToFile then removes the file). An answer that is not
    // the rest of the probed package empties the file and the package is fetched from byte
    // 0 (restart event). Complete: the file holds the answer's declared total, else the
    // probe's length, else what the server sent before it ended cleanly.
    static int32_t SyncDownload(const std::string& url, FILE* stream, const int64_t& offset,
                                BodyTransferTerms* terms = nullptr);
    // Opens path for appending, runs SyncDownload and posts the final event; a failed one
    // carries in iMessage the errno of a write (or the open) that failed, else 0. Complete
    // only while the file written is still the one at path.
    static int32_t SyncDownloadToFile(const std::string& url, const std::string& path, const int64_t& offset,
                                      BodyTransferTerms* terms = nullptr);

    // How long a request may receive nothing before it fails (30 s). Tests shorten it.
    static void SetStallTimeoutForTesting(long seconds);
};
