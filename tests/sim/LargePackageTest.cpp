// Packages far larger than the real one: a genuine signed package with an unsigned tail
// appended (sim::appendUnsignedTail), or one signed whole past 2^31 bytes (the maker's
// padding), mostly a hole, so a package of several GiB costs no disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>

#include "platform/PackageSignature.h"
#include "platform/Settings.h"
#include "tests/support/CaseName.h"
#include "tests/support/Sandbox.h"
#include "tests/support/SimSystem.h"

namespace {

using testsupport::Sandbox;
namespace sim = testsupport::sim;

// The braces make the one 64 bits wide before the shift, since a 32-bit int cannot hold 2^31 and
// must not be shifted by 32. 2^31 is the first value past a signed 32-bit range, 2^32 the first
// past an unsigned one.
constexpr std::uint64_t kTwoGiB = std::uint64_t{1} << 31;
constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;

// Gives 0 when stat fails, so a missing file and an empty one look the same; SetUp asserts a size
// above 0 before a test relies on it.
std::uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string tooLarge(std::uint64_t size, std::int64_t largest) {
    return "the package has " + std::to_string(size) + " bytes, more than the largest accepted (" +
           std::to_string(largest) + " bytes)";
}

// Where the payload starts: after the header's two lines and the signature.
std::uint64_t payloadStart(const std::string& package) {
    char head[64] = {};
    const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? -1 : ::pread(fd, head, sizeof head - 1, 0);
    if (fd >= 0) ::close(fd);
    // A failed open or read gives an empty text, for which both searches fail and the result is 0.
    // The length comes from got and not from a terminator, and both newlines must lie in the first
    // 63 bytes.
    const std::string text(head, got > 0 ? static_cast<std::size_t>(got) : 0);
    const std::size_t first = text.find('\n'), second = text.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos) return 0;
    // With newlines at 9 and 14, the second line has 14 - 9 - 1 = 4 digits; if they read 1500, the
    // payload starts at 14 + 1 + 1500 = 1515.
    return second + 1 + std::stoull(text.substr(first + 1, second - first - 1));
}

// The byte at offset turned into another one (again: back), in place.
bool flipByteInPlace(const std::string& package, std::uint64_t offset) {
    // Reads and writes a single byte, so the rest of the hole in a package of several GiB stays a
    // hole. Without O_CREAT a missing file fails instead of being made.
    const int fd = ::open(package.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    char byte = 0;
    // At or past the end pread returns 0 and nothing is written, so a wrong offset gives false and
    // never makes the file longer.
    bool done = ::pread(fd, &byte, 1, static_cast<off_t>(offset)) == 1;
    byte = static_cast<char>(byte ^ 0x01);
    done = done && ::pwrite(fd, &byte, 1, static_cast<off_t>(offset)) == 1;
    return ::close(fd) == 0 && done;
}

class LargePackage : public testing::Test {
protected:
    void SetUp() override {
        sim::makeRoot(box_.root(), "10.15.1", sim::signingSet().expected);
        package_ = box_.path() + "/Lumidesk.pkg";
        sim::makePackage(package_, sim::signingSet().expected);
        genuineSize_ = fileSize(package_);
        ASSERT_GT(genuineSize_, 0u);
    }
    void withLargestPackage(std::int64_t bytes) {
        // Starts from the settings in force and changes one field, so the others, such as the
        // system root, keep their values.
        platform::Settings s = platform::settings();
        s.packageMaxBytes = bytes;
        platform::setSettingsForTesting(s);
    }
    sim::Run install() { return sim::run({box_.root() + "/usr/sbin/installer", "-pkg", package_, "-target", "/"}); }
    // A genuine package whose payload goes a little past 2^31 bytes; its payload's start.
    std::uint64_t makePackagePastTwoGiB() {
        sim::makePackage(package_, sim::signingSet().expected, "yes", {"--padding", std::to_string(kTwoGiB + 4096)});
        const std::uint64_t start = payloadStart(package_);
        // The size must exceed start + 2^31 + 1, so the byte at start + 2^31 exists and is not the
        // package's last one; the tests that flip it rely on this.
        EXPECT_GT(fileSize(package_), start + kTwoGiB + 1);
        return start;
    }
    // Looks at the root as well as the output, so an installer that reports a refusal after it has
    // already copied files, run something or loaded the driver fails here.
    void expectNothingInstalled(const sim::Run& r) {
        EXPECT_NE(r.output.find("installer: Error - the package is damaged or its signature is not trusted ("),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("successful"), std::string::npos) << r.output;
        EXPECT_FALSE(Sandbox::exists(box_.root() + "/" + sim::kTailRan));
        EXPECT_FALSE(Sandbox::exists(box_.root() + "/Applications/Lumidesk.app"));
        EXPECT_FALSE(sim::driverLoaded(box_.root()));
    }

    Sandbox box_;
    std::string package_;
    std::uint64_t genuineSize_ = 0;
};

// The check in the downloader's own process, against the largest-package setting.
struct CheckCase {
    const char* name;
    std::uint64_t tail;    // unsigned bytes appended to the payload
    std::int64_t largest;  // the setting; 0: the built-in one; -1: the package's own size, -2: one byte less
    const char* error;     // the start of the check's reason; nullptr: valid
    friend std::ostream& operator<<(std::ostream& os, const CheckCase& c) { return os << c.name; }
};

class LargePackageCheck : public LargePackage, public testing::WithParamInterface<CheckCase> {};

TEST_P(LargePackageCheck, VerifiesEveryByteUpToTheLargestAccepted) {
    const CheckCase& c = GetParam();
    if (c.tail) {
        ASSERT_TRUE(sim::appendUnsignedTail(package_, c.tail));
    }
    const std::uint64_t size = fileSize(package_);
    ASSERT_EQ(size, genuineSize_ + c.tail);
    // The limit itself is still accepted: for a package of 5000 bytes, -1 gives a limit of 5000
    // and must pass, -2 gives 4999 and must be refused.
    const std::int64_t largest = c.largest == 0    ? platform::builtInSettings().packageMaxBytes
                                 : c.largest == -1 ? static_cast<std::int64_t>(size)
                                 : c.largest == -2 ? static_cast<std::int64_t>(size) - 1
                                                   : c.largest;
    withLargestPackage(largest);

    const platform::PackageSignatureInfo info = platform::checkPackageSignature(package_);
    if (!c.error) {
        EXPECT_TRUE(info.valid) << info.error;
        EXPECT_EQ(info.signer, sim::signingSet().expectedName);
        return;
    }
    EXPECT_FALSE(info.valid);
    EXPECT_TRUE(info.signer.empty());
    EXPECT_EQ(info.error.rfind(c.error, 0), 0u) << info.error;
    if (std::string(c.error) == "the package has ") {
        EXPECT_EQ(info.error, tooLarge(size, largest));
    }
}

// With a genuine package of n bytes the tail gives 2^32 + n, whose low 32 bits are n again: a size
// kept in 32 bits would pass for the genuine one. A limit of 2^33 lets the same package past the
// size check, so the signature has to refuse it.
INSTANTIATE_TEST_SUITE_P(Cases, LargePackageCheck,
                         testing::Values(CheckCase{"TailPastFourGiBUnderTheBuiltInLargest", kFourGiB, 0,
                                                   "the package has "},
                                         CheckCase{"TailPastFourGiBWithTheLargestAboveIt", kFourGiB,
                                                   std::int64_t{1} << 33, "the signature does not verify"},
                                         CheckCase{"GenuineAtExactlyTheLargest", 0, -1, nullptr},
                                         CheckCase{"GenuineOneByteAboveTheLargest", 0, -2, "the package has "}),
                         testsupport::caseName);

// Signed whole past 2^31 bytes: trusted as it is, and refused for one byte changed past
// the first 2^31 of its payload, or at its very end.
TEST_F(LargePackage, PastTwoGiBEveryByteIsChecked) {
    const std::uint64_t start = makePackagePastTwoGiB();
    const std::uint64_t size = fileSize(package_);
    // Counted from 0, payload byte 2^31 is the first that a signed 32-bit offset, at most
    // 2147483647, cannot reach.
    const struct {
        const char* name;
        std::uint64_t changed;  // 0: nothing
    } cases[] = {
        {"genuine", 0},
        {"the byte after the payload's first 2^31", start + kTwoGiB},
        {"the payload's last byte", size - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.changed) {
            ASSERT_TRUE(flipByteInPlace(package_, c.changed));
        }
        const platform::PackageSignatureInfo info = platform::checkPackageSignature(package_);
        if (c.changed) {
            EXPECT_FALSE(info.valid);
            EXPECT_EQ(info.error.rfind("the signature does not verify", 0), 0u) << info.error;
            // Flipped back at once, so each case differs from the signed package in one byte at
            // most.
            ASSERT_TRUE(flipByteInPlace(package_, c.changed));
        } else {
            EXPECT_TRUE(info.valid) << info.error;
            EXPECT_EQ(info.signer, sim::signingSet().expectedName);
        }
    }
}

TEST_F(LargePackage, PastTwoGiBTheInstallerInstallsOnlyTheGenuineOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "the installer runs as root";
    const std::uint64_t start = makePackagePastTwoGiB();
    // The refusal comes first, while the root still has nothing installed; after a successful run
    // expectNothingInstalled could no longer hold.
    ASSERT_TRUE(flipByteInPlace(package_, start + kTwoGiB));
    const sim::Run refused = install();
    ASSERT_TRUE(refused.exited) << refused.output;
    EXPECT_EQ(refused.status, 1);
    expectNothingInstalled(refused);
    EXPECT_NE(refused.output.find("(the signature does not verify"), std::string::npos) << refused.output;

    // The second flip restores the signed bytes, so that one byte alone decides between refusal
    // and installation.
    ASSERT_TRUE(flipByteInPlace(package_, start + kTwoGiB));
    const sim::Run installed = install();
    ASSERT_TRUE(installed.exited) << installed.output;
    EXPECT_EQ(installed.status, 0) << installed.output;
    EXPECT_NE(installed.output.find("installer: The install was successful."), std::string::npos) << installed.output;
    EXPECT_TRUE(Sandbox::exists(box_.root() + "/Applications/Lumidesk.app/Contents/MacOS/Lumidesk"));
    EXPECT_TRUE(sim::driverLoaded(box_.root()));
}

TEST_F(LargePackage, PastFourGiBIsRefusedByTheInstallerAndItsTailNeverRuns) {
    if (::geteuid() != 0) GTEST_SKIP() << "the installer runs as root";
    ASSERT_TRUE(sim::appendUnsignedTail(package_, kFourGiB));
    const sim::Run r = install();
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.status, 1);
    expectNothingInstalled(r);
    EXPECT_NE(r.output.find(tooLarge(fileSize(package_), platform::builtInSettings().packageMaxBytes)),
              std::string::npos)
        << r.output;
}

// The installer checks the whole payload of a package ten thousand times the real one's
// size in about the memory it needs for a small one.
TEST_F(LargePackage, TheInstallersMemoryStaysFlatWhileItChecksEveryByte) {
    if (::geteuid() != 0) GTEST_SKIP() << "the installer runs as root";
    long peakKiB[2] = {0, 0};
    const std::uint64_t tails[2] = {std::uint64_t{1} << 20, std::uint64_t{1} << 30};
    for (int i = 0; i < 2; ++i) {
        // Made afresh in each round, since otherwise the second tail would be added to the first.
        sim::makePackage(package_, sim::signingSet().expected);
        ASSERT_TRUE(sim::appendUnsignedTail(package_, tails[i]));
        const sim::Run r = install();
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.status, 1);
        expectNothingInstalled(r);
        // Refused for the signature and not for its size: a stop at the size limit would leave the
        // payload unread and the memory figure without meaning.
        EXPECT_NE(r.output.find("(the signature does not verify"), std::string::npos) << r.output;
        peakKiB[i] = r.peakResidentKiB;
    }
    RecordProperty("PeakResidentKiBWithOneMiBTail", std::to_string(peakKiB[0]));
    RecordProperty("PeakResidentKiBWithOneGiBTail", std::to_string(peakKiB[1]));
    std::cout << "installer peak resident set: " << peakKiB[0] << " KiB with a 1 MiB tail, " << peakKiB[1]
              << " KiB with a 1 GiB tail\n";
    // A peak of 0 in both runs would pass the comparison below, so the first figure must be real.
    EXPECT_GT(peakKiB[0], 0);
    // The tail grows by 1023 MiB, the peak may grow by less than 16 MiB (16 * 1024 KiB). The
    // figures are signed, so a smaller second peak passes as well.
    EXPECT_LT(peakKiB[1] - peakKiB[0], 16 * 1024) << "the resident set grows with the package";
}

}  // namespace
