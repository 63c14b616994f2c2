// Random stop and continue clicks against a throttled server, many sequences, each a
// whole download in a process of its own: clicks at random moments, some faster than
// the transfer can react, and a server that at each request may drop the connection,
// stall, answer with an error, refuse ranges or hold new content. Throughout, one stream
// at most writes the temporary file and its length equals the bytes counted at every
// block; whatever is reported complete is what the server held at that moment; and no
// sequence ends on a screen without a way forward.
#include <dirent.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>

#include "platform/Thread.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/Road.h"
#include "transfer/CurlWrapper.h"

using namespace std::chrono_literals;
using namespace testsupport;  // the road, its buttons and texts
using testsupport::Sandbox;

namespace {

constexpr int kSequences = 200;
// The sanitizer builds run fewer sequences in the same time: new batches start only
// within this budget, and at least kLeastSequences must run in all.
constexpr auto kTimeBudget = std::chrono::seconds(150);
constexpr int kLeastSequences = 40;
// The sequences are split into slices, each a test of its own, so that they run beside the
// other tests: each slice has its share of the sequences and of the least number, and the
// whole budget.
constexpr int kSlices = 20;
constexpr int kSequencesPerSlice = kSequences / kSlices;
constexpr int kLeastPerSlice = kLeastSequences / kSlices;
static_assert(kSequences % kSlices == 0 && kLeastSequences % kSlices == 0);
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

// How the server behaves at each request, drawn per sequence from its seed: for the
// first requests a fault now and then, afterwards none, so that every sequence can end.
// A change replaces the served file before the request is answered (a new upload: other
// bytes, sometimes another length, a later modification time).
class ServerBehaviour {
public:
    ServerBehaviour(unsigned seed, std::string path, std::string first)
        : rng_(seed * 104729u + 3), path_(std::move(path)), current_(std::move(first)) {}

    PackageFault next(const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        if (++requests_ > kFaultyRequests) return {};
        std::uniform_int_distribution<int> pick(0, 99);
        const int roll = pick(rng_);
        const bool head = request.method == "HEAD";
        if (roll < 12) change();  // then answered as drawn below
        if (head) {
            // Rare: a probe that gets an error answer has no way on but a new launch.
            if (roll >= 95) return PackageFault::parse("hang").value();
            if (roll >= 93) return PackageFault::parse("error:503").value();
            return {};
        }
        std::uniform_int_distribution<int64_t> bytes(0, static_cast<int64_t>(current_.size()));
        if (roll >= 82) return PackageFault::parse("drop:" + std::to_string(bytes(rng_))).value();
        if (roll >= 74) return PackageFault::parse("stall:" + std::to_string(bytes(rng_))).value();
        if (roll >= 66) return PackageFault::parse(roll % 2 ? "error:500" : "error:404").value();
        if (roll >= 58) return PackageFault::parse("ignore-range").value();
        return {};
    }

    std::string current() const {
        std::lock_guard lock(mutex_);
        return current_;
    }
    int changes() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }

private:
    static constexpr int kFaultyRequests = 10;

    void change() {
        ++changes_;
        std::uniform_int_distribution<int> sameLength(0, 1);
        const size_t size = sameLength(rng_) ? current_.size() : kPackageSize / 2 + rng_() % kPackageSize;
        current_ = randomBytes(size, static_cast<unsigned>(rng_()));
        const std::string fresh = path_ + ".new";
        Sandbox::writeFile(fresh, current_);
        const time_t at = std::time(nullptr) + 10 * changes_;
        const struct timeval times[2] = {{at, 0}, {at, 0}};
        ::utimes(fresh.c_str(), times);
        ::rename(fresh.c_str(), path_.c_str());
    }

    mutable std::mutex mutex_;
    std::mt19937 rng_;
    std::string path_;
    std::string current_;
    int requests_ = 0;
    int changes_ = 0;
};

// The end of a sequence: the installation was reached, or the probe was answered with an
// error or nothing (the failure text, which sends the user to a new launch).
bool probeFailedScreen(Road& road) {
    return (road.status() == kProbeFailed || road.status() == kNoFile) && road.shownButtons().empty();
}

// Each sequence has a sandbox and a road of its own: sequences run side by side.
void runSequence(unsigned seed) {
    Sandbox sandbox;
    Road road(sandbox);
    const std::string served = sandbox.packageFolder() + "/Lumidesk.pkg";
    const std::string package = randomBytes(kPackageSize, seed);
    Sandbox::writeFile(served, package);
    sandbox.startServer(kThrottle);
    ServerBehaviour behaviour(seed, served, package);
    // Some servers give no validator, or only one of the two.
    const int validators = static_cast<int>(seed % 4);
    sandbox.server().setValidators(validators != 1 && validators != 3, validators != 2 && validators != 3);
    sandbox.server().setRequestPlan([&](const RecordedRequest& r) { return behaviour.next(r); });
    CurlWrapper::SetStallTimeoutForTesting(1);         // a stall fails within a second
    platform::headless::scriptNextCopyRights(-60006);  // the completed download stays as it is

    Violations v;
    std::atomic<int> completions{0}, notWhatTheServerHeld{0};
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
        // Reported complete: the file is, byte for byte, what the server holds now.
        if (e.itype == 4) {
            ++completions;
            if (Sandbox::readFile(tmp) != behaviour.current()) ++notWhatTheServerHeld;
        }
    });
    road.openWindow();

    // A screen that the user cannot leave although it is no end: stopped or failed without
    // the continue button, or a stop button with no worker behind it.
    std::atomic<int> stuck{0};
    std::string stuckScreen;
    auto checkWayForward = [&] {
        if (platform::Thread::liveCount() != 0 || !road.waitIdle(5s)) return;
        const std::string status = road.status();
        const bool continueShown = road.isShown("continue_button");
        if (((status == kStopped || status == kNetworkFailure) && !continueShown) || road.isShown("stop_button")) {
            if (stuck++ == 0) stuckScreen = status;
        }
    };

    std::mt19937 rng(seed * 7919u + 1);
    std::uniform_int_distribution<int> delayMs(0, 40), clicks(2, 14), burst(0, 4);
    road.click("start_button");
    const int planned = clicks(rng);
    for (int i = 0; i < planned && road.status() != kRightsRefused && !probeFailedScreen(road); ++i) {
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
    // Then it is let finish: continue whenever the screen offers it and nothing runs.
    ASSERT_TRUE(road.waitUntil(
        [&] {
            if (platform::Thread::liveCount() == 0 && road.isShown("continue_button")) {
                road.click("continue_button");
                return false;
            }
            if (platform::Thread::liveCount() == 0 && road.status() != kRightsRefused && !probeFailedScreen(road))
                checkWayForward();
            return road.status() == kRightsRefused || stuck.load() > 0 ||
                   (probeFailedScreen(road) && platform::Thread::liveCount() == 0);
        },
        60s))
        << "seed " << seed << ": status " << road.status();
    ASSERT_TRUE(road.waitIdle());

    EXPECT_EQ(stuck.load(), 0) << "seed " << seed << ": no way forward from \"" << stuckScreen << "\"";
    EXPECT_EQ(v.twoWriters.load(), 0) << "seed " << seed << ": a transfer started while another held the file";
    EXPECT_EQ(v.lengthOff.load(), 0) << "seed " << seed << ": file length " << v.firstOffLength << " != counted "
                                     << v.firstOffCount;
    EXPECT_EQ(notWhatTheServerHeld.load(), 0) << "seed " << seed << ": reported complete, but not the server's package";
    if (road.status() == kRightsRefused) {
        EXPECT_EQ(completions.load(), 1) << "seed " << seed;
        EXPECT_EQ(road.counted(), static_cast<int64_t>(behaviour.current().size())) << "seed " << seed;
        EXPECT_EQ(difference(Sandbox::readFile(tmp), behaviour.current()), "") << "seed " << seed;
    } else {
        EXPECT_EQ(completions.load(), 0) << "seed " << seed;
    }
    std::printf("seed %u: %s, %d content changes\n", seed,
                road.status() == kRightsRefused ? "complete" : "probe failed", behaviour.changes());
    sandbox.server().setRequestPlan({});
    recorder.reset();
    CurlWrapper::SetStallTimeoutForTesting(30);
}

}  // namespace

// The parameter is the slice's number; its name says its seeds.
class Soak : public ::testing::TestWithParam<int> {};

TEST_P(Soak, RandomClicksAndServerFaultsKeepOneWriterAndCompleteOnlyTheServersPackage) {
    const int first = GetParam() * kSequencesPerSlice, end = first + kSequencesPerSlice;
    int ran = 0, failed = 0;
    std::string firstFailure;
    const auto began = std::chrono::steady_clock::now();
    for (int start = first; start < end && std::chrono::steady_clock::now() - began < kTimeBudget;
         start += kSideBySide) {
        std::vector<std::unique_ptr<ForkedChild>> children;
        for (int seed = start; seed < std::min(end, start + kSideBySide); ++seed)
            children.push_back(std::make_unique<ForkedChild>([seed] { runSequence(static_cast<unsigned>(seed) + 1); }));
        for (auto& child : children) {
            const bool ended = child->finish(120s);
            ++ran;
            if (!ended || child->exitStatus() != 0) {
                ++failed;
                if (firstFailure.empty()) firstFailure = child->output();
            }
        }
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("soak: seeds %d to %d: %d sequences run, %d failed, %.1f s\n", first + 1, end, ran, failed, seconds);
    RecordProperty("sequences_run", ran);
    RecordProperty("sequences_failed", failed);
    EXPECT_GE(ran, kLeastPerSlice);
    EXPECT_EQ(failed, 0) << "first failure:\n" << firstFailure;
}

// No prefix: each slice's name is the soak's name and its seeds.
INSTANTIATE_TEST_SUITE_P(, Soak, ::testing::Range(0, kSlices), [](const auto& slice) {
    return "Seeds" + std::to_string(slice.param * kSequencesPerSlice + 1) + "To" +
           std::to_string((slice.param + 1) * kSequencesPerSlice);
});
