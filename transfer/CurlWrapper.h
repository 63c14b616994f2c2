// The downloader's two HTTP requests over libcurl's easy interface, each run
// synchronously on the calling thread: the size probe and the body transfer. Everything
// they see is posted as a CurlMessage under "CurlCallbackMessage".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CurlWrapper {
public:
    CurlWrapper() = delete;

    // Sets the stop flag for a non-zero identifier, clears it for 0. Always 0.
    static int32_t SyncStop(int64_t identifier);
    // Header-only request; posts a length event (0) or a probe failure (-1 or a libcurl code).
    static int32_t SyncHead(const std::string& url);
    // Appends the body from offset on to stream; the libcurl result code.
    static int32_t SyncDownload(const std::string& url, FILE* stream, const int64_t& offset);
    // Opens path for appending, runs SyncDownload and posts the final event.
    static int32_t SyncDownloadToFile(const std::string& url, const std::string& path, const int64_t& offset);

    // How long a request may receive nothing before it fails (30 s). Tests shorten it.
    static void SetStallTimeoutForTesting(long seconds);
};
