#include <gtest/gtest.h>

#include <thread>

#include "transfer/CurlGlobal.h"

TEST(CurlCleanupTest, TheCleanUpWaitsForNoTransferAndTransfersAfterItStillWork) {
    curlGlobalInit();
    {
        CurlTransferScope running;  // a transfer inside libcurl
        EXPECT_EQ(curlActiveTransfers(), 1);
        EXPECT_FALSE(curlGlobalCleanupWhenIdle());
    }
    EXPECT_EQ(curlActiveTransfers(), 0);
    EXPECT_TRUE(curlGlobalCleanupWhenIdle());
    // The window went away but the process goes on: a later transfer gets libcurl back.
    CurlTransferScope later;
    EXPECT_EQ(curlActiveTransfers(), 1);
}
