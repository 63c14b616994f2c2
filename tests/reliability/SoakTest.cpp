// Random stop and continue clicks against a throttled server, many sequences, each a
// whole download in a process of its own: clicks at random moments, some faster than
// the transfer can react. Throughout, one stream at most writes the temporary file and
// its length equals the bytes counted at every block; at the end it is the package.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "platform/Thread.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "tests/reliability/ForkedRun.h"
#include "tests/reliability/Road.h"
#include "tests/transfer/EventRecorder.h"

using namespace std::chrono_literals;
using namespace reliability;
using testsupport::Sandbox;

namespace {

constexpr int kSequences = 200;
constexpr int kSideBySide = 4;
constexpr size_t kPackageSize = 256 * 1024;
constexpr int64_t kThrottle = 1024 * 1024;  // a transfer of the whole package takes about 0.25 s

std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xff);
    return bytes;
}

// Write streams of this process open on the file.
int openStreamsOn(const std::string& file) {
    int n = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* entry = ::readdir(dir)) {
        char link[4096];
        const std::string fd = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t len = ::readlink(fd.c_str(), link, sizeof link - 1);
        if (len > 0 && std::string(link, static_cast<size_t>(len)) == file) ++n;
    }
    ::closedir(dir);
    return n;
}

struct Violations {
    std::atomic<int> twoWriters{0};
    std::atomic<int> lengthOff{0};
    std::atomic<int64_t> firstOffLength{-1}, firstOffCount{-1};
};

void runSequence(unsigned seed) {
    Sandbox sandbox;
    Road road(sandbox);
    const std::string package = randomBytes(kPackageSize, seed);
    Sandbox::writeFile(sandbox.path() + "/soft/Lumidesk.pkg", package);
    road.startServer({}, kThrottle);
    platform::headless::scriptNextCopyRights(-60006);  // the completed download stays as it is

    Violations v;
    const std::string tmp = road.temporaryFile();
    EventRecorder& recorder = EventRecorder::instance();
    recorder.reset();
    recorder.setHook([&](const RecordedEvent& e) {
        if (e.itype == 16 && openStreamsOn(tmp) > 1) ++v.twoWriters;
        if (e.itype == 1 && e.status == 0 && e.iMessage > 0) {
            const int64_t length = Road::fileSize(tmp), count = recorder.counted().load();
            if (length != count && v.lengthOff++ == 0) {
                v.firstOffLength = length;
                v.firstOffCount = count;
            }
        }
    });
    road.openWindow();

    std::mt19937 rng(seed * 7919u + 1);
    std::uniform_int_distribution<int> delayMs(0, 40), clicks(2, 14), burst(0, 4);
    road.click("start_button");
    const int planned = clicks(rng);
    for (int i = 0; i < planned && road.status() != kRightsRefused; ++i) {
        road.waitUntil([] { return false; }, std::chrono::milliseconds(delayMs(rng)));
        if (road.isShown("stop_button")) {
            road.click("stop_button");
            if (burst(rng) == 0 && road.isShown("continue_button")) road.click("continue_button");  // no time to react
        } else if (road.isShown("continue_button")) {
            road.click("continue_button");
        }
        // Now and then the user waits for the stop to take effect; the file then holds
        // exactly what was counted.
        if (burst(rng) == 1 && road.isShown("continue_button") && road.settleAt(kStopped, 10s)) {
            EXPECT_EQ(Road::fileSize(tmp), road.counted()) << "seed " << seed;
        }
    }
    // Then it is let finish.
    ASSERT_TRUE(road.waitUntil(
        [&] {
            if (road.isShown("continue_button") && platform::Thread::liveCount() == 0) road.click("continue_button");
            return road.status() == kRightsRefused;
        },
        30s))
        << "seed " << seed << ": status " << road.status();
    ASSERT_TRUE(road.waitIdle());

    EXPECT_EQ(v.twoWriters.load(), 0) << "seed " << seed << ": a transfer started while another held the file";
    EXPECT_EQ(v.lengthOff.load(), 0) << "seed " << seed << ": file length " << v.firstOffLength << " != counted "
                                     << v.firstOffCount;
    EXPECT_EQ(road.counted(), static_cast<int64_t>(kPackageSize)) << "seed " << seed;
    EXPECT_EQ(difference(Sandbox::readFile(tmp), package), "") << "seed " << seed;
    recorder.reset();
}

}  // namespace

TEST(Soak, RandomStopAndContinueClicksKeepOneWriterAndTheWholePackage) {
    Sandbox outputs;
    int ran = 0, failed = 0;
    std::string firstFailure;
    const auto began = std::chrono::steady_clock::now();
    for (int start = 0; start < kSequences; start += kSideBySide) {
        std::vector<std::pair<pid_t, std::string>> children;
        for (int seed = start; seed < std::min(kSequences, start + kSideBySide); ++seed) {
            const std::string out = outputs.path() + "/sequence-" + std::to_string(seed) + ".log";
            children.emplace_back(startForked([seed] { runSequence(static_cast<unsigned>(seed) + 1); }, out), out);
        }
        for (auto& [pid, out] : children) {
            ChildOutcome o = waitForked(pid, 120s, out);
            ++ran;
            if (!o.ended || o.status != 0) {
                ++failed;
                if (firstFailure.empty()) firstFailure = o.output;
            }
        }
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("soak: %d sequences run, %d failed, %.1f s\n", ran, failed, seconds);
    RecordProperty("sequences_run", ran);
    RecordProperty("sequences_failed", failed);
    EXPECT_EQ(ran, kSequences);
    EXPECT_EQ(failed, 0) << "first failure:\n" << firstFailure;
}
