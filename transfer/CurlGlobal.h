// libcurl's process-wide state. The clean-up must never run while a transfer is inside
// libcurl, so every transfer holds a CurlTransferScope for as long as it uses libcurl.
#pragma once

void curlGlobalInit();
// Cleans up unless a transfer is running; then it is skipped (the process is about to
// end, or goes on without a window and may still finish that transfer). True if it ran.
bool curlGlobalCleanupWhenIdle();

class CurlTransferScope {
public:
    CurlTransferScope();
    ~CurlTransferScope();
    CurlTransferScope(const CurlTransferScope&) = delete;
    CurlTransferScope& operator=(const CurlTransferScope&) = delete;
};

int curlActiveTransfers();
