// The package installer stand-in: it checks the signature itself and installs only a
// package it trusts.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <filesystem>

#include "sim/system/Archive.h"
#include "tests/support/CaseName.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Deadlines.h"
#include "tests/support/Sandbox.h"
#include "tests/support/SimSystem.h"

namespace {

using testsupport::Sandbox;
namespace sim = testsupport::sim;

// True for a regular file with at least one of the three execute bits set. stat follows symbolic
// links, so a link to such a file counts too; a missing path gives false instead of failing the
// test.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

// Gives each test a fresh system root and a path for the package. The package itself is not made
// here: a test makes the kind it needs, or leaves the path empty to have it missing.
class Installer : public testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp at once, so nothing below it is built, and googletest then
        // leaves out the test body as well.
        if (geteuid() != 0) GTEST_SKIP() << "the installer runs as root";
        sim::makeRoot(box_.root(), "10.15.1", sim::signingSet().expected);
        package_ = box_.path() + "/home/Downloads/CVInst/Lumidesk.pkg";
        std::filesystem::create_directories(box_.path() + "/home/Downloads/CVInst");
    }
    // Runs the installer that lies inside the sandbox root. The target is given as that system
    // sees it: "/" ends up under box_.root(), which is where the tests look for the installed
    // files.
    sim::Run install(const std::string& package, const std::string& target = "/") {
        return sim::run({box_.root() + "/usr/sbin/installer", "-pkg", package, "-target", target});
    }
    Sandbox box_;
    std::string package_;
};

TEST_F(Installer, InstallsATrustedPackageIntoTheRoot) {
    sim::makePackage(package_, sim::signingSet().expected);
    sim::Run r = install(package_);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    // Both lines are searched for as one string, so they must follow each other directly and in
    // this order.
    EXPECT_NE(r.output.find("installer: Package name is Lumidesk\n"
                            "installer: Installing at base path /\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("installer: The install was successful.\n"), std::string::npos) << r.output;
    const std::string root = box_.root();
    EXPECT_TRUE(isExecutableFile(root + "/Applications/Lumidesk.app/Contents/MacOS/Lumidesk"));
    EXPECT_NE(
        Sandbox::readFile(root + "/Applications/Lumidesk.app/Contents/Info.plist").find("<string>Lumidesk</string>"),
        std::string::npos);
    EXPECT_TRUE(isExecutableFile(root + "/Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh"));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/Library/Extensions/VBoxDrv.kext"));
    EXPECT_TRUE(sim::driverLoaded(root));
}

struct BadPackage {
    const char* name;
    // Tampered and NotSigned start from a properly signed package that is then spoiled; Untrusted
    // is signed with the other set; Missing leaves no file at all.
    enum { Tampered, Untrusted, Missing, NotSigned } kind;
    friend std::ostream& operator<<(std::ostream& os, const BadPackage& c) { return os << c.name; }
};

class InstallerRefuses : public Installer, public testing::WithParamInterface<BadPackage> {};

TEST_P(InstallerRefuses, APackageItCannotTrustAndInstallsNothing) {
    const BadPackage& c = GetParam();
    if (c.kind == BadPackage::Untrusted)
        sim::makePackage(package_, sim::signingSet().untrusted);
    else if (c.kind != BadPackage::Missing)
        sim::makePackage(package_, sim::signingSet().expected);
    if (c.kind == BadPackage::Tampered) {
        std::string bytes = Sandbox::readFile(package_);
        // Flips one bit of the middle byte. An exclusive or with a nonzero value changes any byte
        // (0x61 becomes 0x41), so the package differs for certain while its length stays the same.
        bytes[bytes.size() / 2] ^= 0x20;
        Sandbox::writeFile(package_, bytes);
    }
    if (c.kind == BadPackage::NotSigned) Sandbox::writeFile(package_, "LUMIDESK-PKG 1\n0\n");

    sim::Run r = install(package_);
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("installer: Error"), std::string::npos) << r.output;
    // An error message is not enough: the output must not claim success as well.
    EXPECT_EQ(r.output.find("successful"), std::string::npos) << r.output;
    // These are places where the test of a trusted package finds its results, so finding nothing
    // here shows that the refusal came before any of them was written.
    EXPECT_FALSE(Sandbox::exists(box_.root() + "/Applications/Lumidesk.app"));
    EXPECT_FALSE(Sandbox::exists(box_.root() + "/Library/Application Support/CorvaneEmu"));
    EXPECT_FALSE(sim::driverLoaded(box_.root()));
}

INSTANTIATE_TEST_SUITE_P(Packages, InstallerRefuses,
                         testing::Values(BadPackage{"Tampered", BadPackage::Tampered},
                                         BadPackage{"SignedByAnUntrustedAnchor", BadPackage::Untrusted},
                                         BadPackage{"Missing", BadPackage::Missing},
                                         BadPackage{"WithoutSignature", BadPackage::NotSigned}),
                         testsupport::caseName);

// The state letter of a process ('T' once stopped).
char processState(pid_t pid) {
    const std::string stat = Sandbox::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The line reads like "42 (sh) T 1 ...". The name in parentheses may itself hold spaces and
    // parentheses, so the search is for the last one: here it is at index 6, and the state two
    // further on, at 8.
    const size_t name = stat.rfind(')');
    // A '?' stands for no state to be read, as with empty or cut off text; it never equals the 'T'
    // that the caller waits for.
    return name == std::string::npos || name + 2 >= stat.size() ? '?' : stat[name + 2];
}

// How the package changes while the installer checks it, and why it is then refused
// (nothing: what was checked is installed).
struct ChangeCase {
    const char* name;
    // RenamedOver puts another file at the path, while the other three change the very file the
    // installer has open.
    enum { RenamedOver, WrittenOver, Grown, Truncated } change;
    // The reason expected in parentheses in the installer's message, or null where the
    // installation must succeed.
    const char* refusal;
    friend std::ostream& operator<<(std::ostream& os, const ChangeCase& c) { return os << c.name; }
};

class InstallerWhileChecking : public Installer, public testing::WithParamInterface<ChangeCase> {};

// What is installed is what was checked: the package as it was when the installer opened
// it, whatever becomes of the file in the meantime; a package whose length changes was
// not checked whole, and nothing of it is installed. The installer stops itself halfway
// through its check for the change.
TEST_P(InstallerWhileChecking, InstallsOnlyWhatItCheckedWhole) {
    const ChangeCase& c = GetParam();
    // 1 MiB, against 4 MiB asked for as padding below. The stop thus falls well before the end,
    // and half the package's length is still beyond it, so the truncated case removes bytes not
    // yet checked.
    constexpr std::uint64_t kStopAt = 1 << 20;
    // The "yes" marks this package; the one renamed over it says "no". The SimBehaviour file read
    // at the end tells which of them was installed.
    sim::makePackage(package_, sim::signingSet().expected, "yes", {"--padding", std::to_string(4 << 20)});
    const std::string version = "<string>1.0</string>";
    const std::string bytes = Sandbox::readFile(package_);
    const size_t versionAt = bytes.find(version);
    // Fails also when the version is not found, because npos is the largest size_t.
    ASSERT_LT(versionAt, kStopAt) << "the application's version must be checked before the stop";

    // Started as a child that runs alongside the test, since the package has to change while the
    // installer is stopped halfway.
    testsupport::ChildProcess installer({box_.root() + "/usr/sbin/installer", "-pkg", package_, "-target", "/",
                                         "--stop-while-checking", std::to_string(kStopAt)});
    // An installer that exits early ends the wait too, so the next assertion reports its output at
    // once and not after the whole deadline.
    ASSERT_TRUE(testsupport::waitFor([&] { return processState(installer.pid()) == 'T' || !installer.running(); },
                                     testsupport::kProcessDeadline));
    ASSERT_TRUE(installer.running()) << installer.output();
    if (c.change == ChangeCase::RenamedOver) {
        const std::string other = box_.path() + "/other.pkg";
        sim::makePackage(other, sim::signingSet().expected, "no");
        // A rename swaps the directory entry only. A descriptor opened before it still refers to
        // the first package, so its bytes stay readable.
        std::filesystem::rename(other, package_);
    } else {
        // Opened without O_TRUNC, so the file keeps its bytes and only the change chosen below is
        // made.
        const int fd = ::open(package_.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // As long as the version it replaces, 20 bytes: written over, it leaves the length alone;
        // written at the old end, it makes the file 20 bytes longer.
        const std::string changed = "<string>6.6</string>";
        bool done = false;
        switch (c.change) {
            case ChangeCase::WrittenOver:
                done = ::pwrite(fd, changed.data(), changed.size(), static_cast<off_t>(versionAt)) ==
                       static_cast<ssize_t>(changed.size());
                break;
            case ChangeCase::Grown:
                done = ::pwrite(fd, changed.data(), changed.size(), static_cast<off_t>(bytes.size())) ==
                       static_cast<ssize_t>(changed.size());
                break;
            case ChangeCase::Truncated: done = ::ftruncate(fd, static_cast<off_t>(bytes.size() / 2)) == 0; break;
            case ChangeCase::RenamedOver: break;
        }
        // An expectation and not an assertion: after a failed change the descriptor is still
        // closed and the installer still continued.
        EXPECT_TRUE(done);
        ::close(fd);
    }
    // Only now may the installer go on. Continued before the change, it could finish its check on
    // the untouched file; never continued, it would stay stopped until the wait below runs out.
    installer.kill(SIGCONT);

    ASSERT_TRUE(installer.waitForExit(testsupport::kProcessDeadline));
    const std::string root = box_.root();
    if (c.refusal) {
        EXPECT_EQ(installer.exitStatus(), 1) << installer.output();
        EXPECT_NE(installer.output().find(std::string("signature is not trusted (") + c.refusal + ")"),
                  std::string::npos)
            << installer.output();
        EXPECT_FALSE(Sandbox::exists(root + "/Applications/Lumidesk.app"));
        EXPECT_FALSE(sim::driverLoaded(root));
        return;
    }
    EXPECT_EQ(installer.exitStatus(), 0) << installer.output();
    EXPECT_NE(installer.output().find("installer: The install was successful.\n"), std::string::npos)
        << installer.output();
    // Version 1.0 is expected even where the file on disk now says 6.6, because those bytes were
    // overwritten after they had been checked.
    EXPECT_NE(Sandbox::readFile(root + "/Applications/Lumidesk.app/Contents/Info.plist").find(version),
              std::string::npos);
    EXPECT_EQ(Sandbox::readFile(root + "/Library/Extensions/VBoxDrv.kext/Contents/Resources/SimBehaviour"), "yes\n");
    EXPECT_TRUE(sim::driverLoaded(root));
}

INSTANTIATE_TEST_SUITE_P(Changes, InstallerWhileChecking,
                         testing::Values(ChangeCase{"AnotherGenuinePackageRenamedOverIt", ChangeCase::RenamedOver,
                                                    nullptr},
                                         ChangeCase{"ItsCheckedBytesWrittenOver", ChangeCase::WrittenOver, nullptr},
                                         ChangeCase{"GrownPastWhatWasChecked", ChangeCase::Grown,
                                                    "the package changed while it was checked"},
                                         ChangeCase{"CutShortBeforeTheCheckReachesItsEnd", ChangeCase::Truncated,
                                                    "the package ended while it was checked"}),
                         testsupport::caseName);

// The package is a trusted one, so the target is the only thing left to refuse.
TEST_F(Installer, RefusesATargetOtherThanTheSystemVolume) {
    sim::makePackage(package_, sim::signingSet().expected);
    sim::Run r = install(package_, "/tmp");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("Error"), std::string::npos);
    EXPECT_FALSE(Sandbox::exists(box_.root() + "/Applications/Lumidesk.app"));
}

// The payload as the installer reads it: from a file, entry by entry.
struct PayloadFile {
    explicit PayloadFile(const std::string& bytes) {
        // An array and not a pointer to a literal, because mkstemp writes the chosen name into it.
        // The name is unlinked right away, so the file lives only as long as the descriptor and
        // nothing stays in /tmp.
        char tmpl[] = "/tmp/lumidesk-payload-XXXXXX";
        fd = ::mkstemp(tmpl);
        ::unlink(tmpl);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        size = bytes.size();
    }
    ~PayloadFile() { ::close(fd); }
    int fd = -1;
    std::uint64_t size = 0;
};

TEST(PackagePayload, RefusesEntriesThatCouldLeaveTheTarget) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // An entry is a line with type, octal mode, name length and data length, then the name and the
    // data with nothing between. In the first case 16 bytes make up "../../etc/passwd" and the
    // last "x" is the data. The length 4294967297 is 2^32 + 1: cut to 32 bits it would be 1, which
    // the single "x" would satisfy.
    const Case cases[] = {
        {"parent folder", "f 644 16 1\n../../etc/passwdx"},
        {"absolute path", "f 644 11 1\n/etc/passwdx"},
        {"dot part", "d 755 16 0\nApplications/./x"},
        {"inner parent", "f 644 18 1\nApplications/../..x"},
        {"data past the end", "f 644 4 100\nfile"},
        {"data past the end by 2^32", "f 644 4 4294967297\nfilex"},
        {"unknown type", "l 777 4 0\nlink"},
        {"header without line end", "f 644 4 0"},
    };
    for (const auto& c : cases) {
        PayloadFile file(c.bytes);
        // The leading colons are needed: plain sim is the alias for testsupport::sim in this
        // namespace.
        std::vector<::sim::ArchiveItem> entries;
        std::string error;
        EXPECT_FALSE(::sim::listArchive(file.fd, file.size, &entries, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // The counterpart to the refusals: what writeArchive produces is read back unchanged. The data
    // holds a zero byte, so its length is given; without it the string would end after "a".
    std::vector<::sim::ArchiveEntry> written{{'d', 0755, "Applications/Lumidesk.app", ""},
                                             {'f', 0755, "Applications/Lumidesk.app/x", std::string("a\0\nb", 4)}};
    PayloadFile file(::sim::writeArchive(written));
    std::vector<::sim::ArchiveItem> read;
    std::string error, data;
    ASSERT_TRUE(::sim::listArchive(file.fd, file.size, &read, &error)) << error;
    ASSERT_EQ(read.size(), 2u);
    // The third argument is a limit on the size: 4 just admits the four bytes, and 3 is refused
    // below instead of giving shortened data.
    ASSERT_TRUE(::sim::readItemData(file.fd, read[1], 4, &data));
    EXPECT_EQ(data, std::string("a\0\nb", 4));
    EXPECT_EQ(read[1].mode, 0755u);
    EXPECT_FALSE(::sim::readItemData(file.fd, read[1], 3, &data));
}

}  // namespace
