// The speed label from fixed event times and byte counts: kilobytes of 1024 bytes per
// second of event time, computed only past a second since the last computation,
// truncated toward zero, and written as the exact text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/TextField.h"
#include "platform/headless/Headless.h"
#include "transfer/CurlMessage.h"
#include "view/CoreImageView.h"

namespace {

// A start in event time like the transfer's own: seconds since 1970.
constexpr double kStart = 1766000000.0;

struct Block {
    double after;       // seconds of event time after kStart
    int64_t bytes;      // written in this block
    const char* label;  // the speed label once it is handled
};

struct SpeedCase {
    const char* name;
    std::vector<Block> blocks;
};

const SpeedCase kSpeedCases[] = {
    // The first computation spans the time since 1970: it only sets the base.
    {"two seconds of 2048000 bytes", {{0, 1000, "0 KB/s"}, {2.0, 2048000, "1000 KB/s"}}},
    {"a second and a quarter of 1280 KiB", {{0, 1, "0 KB/s"}, {1.25, 1280 * 1024, "1024 KB/s"}}},
    {"exactly a second is not more than one",
     {{0, 4096, "0 KB/s"}, {1.0, 1 << 20, "0 KB/s"}, {1.5, 1 << 20, "1365 KB/s"}}},
    {"truncated, never rounded up", {{0, 1, "0 KB/s"}, {1.5, 3071, "1 KB/s"}}},
    {"each computation from the last one's base",
     {{0, 1024, "0 KB/s"}, {2.0, 2048, "1 KB/s"}, {2.5, 1 << 20, "1 KB/s"}, {4.0, 1 << 20, "1024 KB/s"}}},
};

class SpeedLabel : public ::testing::Test {
protected:
    void SetUp() override { platform::headless::becomeMainThread(); }

    static void post(CoreImageView& view, int32_t type, int64_t bytes, double at) {
        CurlMessage message;
        message.setItype(type);
        message.setIMessage(bytes);
        message.setTimestamp(at);
        view.onCallbackMessage(platform::Notification{kCurlCallbackMessage, &message});
    }
};

}  // namespace

TEST_F(SpeedLabel, IsKilobytesOf1024BytesPerSecondOfEventTime) {
    for (const SpeedCase& c : kSpeedCases) {
        SCOPED_TRACE(c.name);
        auto view = CoreImageView::initWithFrame(platform::makeRect(0, 0, 640, 400));
        view->buildDownloadScreen();
        post(*view, kCurlMessageLength, int64_t{1} << 30, kStart);
        for (const Block& b : c.blocks) {
            post(*view, kCurlMessageProgress, b.bytes, kStart + b.after);
            EXPECT_EQ(view->speedField()->stringValue(), b.label) << "after the block at +" << b.after << " s";
        }
    }
}
