/*
 * Passes stop requests and the stall time on to the process-wide atomics in curlrequest.
 */
#include "transfer/CurlWrapper.h"

#include "transfer/CurlRequest.h"

int32_t CurlWrapper::SyncStop(int64_t identifier) {
    curlrequest::setStopFlag(identifier != 0);
    return 0;
}

void CurlWrapper::SetStallTimeoutForTesting(long seconds) { curlrequest::setStallSeconds(seconds); }
