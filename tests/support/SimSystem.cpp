/*
 * Drives the simulator's command-line programs and prepares their input. makePackage() and
 * makeRoot() build an argument list and pass it through expectSuccess() to run(), which starts a
 * child process and collects its result. signingSet() names the folders and signers those programs
 * are given. appendUnsignedTail() edits a finished package directly, without starting a program.
 */
#include "tests/support/SimSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/Settings.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

namespace testsupport::sim {

std::string binDir() { return LUMIDESK_SIM_BIN_DIR; }

Run run(std::vector<std::string> argv, std::chrono::milliseconds deadline) {
    ChildProcess child(std::move(argv));
    Run result;
    result.exited = child.waitForExit(deadline);
    // The child must be dead before its status, output and peak memory are read below.
    if (!result.exited) child.kill(SIGKILL);  // the destructor reaps it
    result.status = child.exitStatus();
    result.output = child.output();
    result.peakResidentKiB = child.peakResidentKiB();
    return result;
}

namespace {
void expectSuccess(std::vector<std::string> argv) {
    // The command line is put together first, because argv is moved into run() and could not be
    // shown in the failure afterwards.
    std::string shown;
    for (const auto& a : argv) shown += a + " ";
    Run r = run(std::move(argv));
    if (!r.exited || r.status != 0) ADD_FAILURE() << shown << "failed (" << r.status << "): " << r.output;
}
}  // namespace

void makePackage(const std::string& out, const std::string& signingDir, const std::string& driverLoads,
                 const std::vector<std::string>& extra) {
    std::vector<std::string> argv{
        binDir() + "/lumidesk-make-package", "--out", out, "--signing-dir", signingDir, "--driver-loads", driverLoads};
    argv.insert(argv.end(), extra.begin(), extra.end());
    expectSuccess(std::move(argv));
}

void makeRoot(const std::string& root, const std::string& version, const std::string& signingDir,
              const std::vector<std::string>& extra) {
    std::vector<std::string> argv{binDir() + "/lumidesk-make-root", root, "--version", version};
    // An empty folder leaves the option out altogether.
    if (!signingDir.empty()) argv.insert(argv.end(), {"--signing-dir", signingDir});
    argv.insert(argv.end(), extra.begin(), extra.end());
    expectSuccess(std::move(argv));
}

const SigningSet& signingSet() {
    // Built on the first call and shared by later ones, so the returned reference stays valid.
    static const SigningSet set = [] {
        const std::string folder = LUMIDESK_TEST_SIGNING_DIR;
        SigningSet made;
        made.expectedName = platform::builtInSettings().packageSigner;
        made.otherName = LUMIDESK_TEST_OTHER_SIGNER;
        made.expected = folder + "/expected";
        made.otherSigner = folder + "/other";
        made.longerName = LUMIDESK_TEST_LONGER_SIGNER;
        made.longerSigner = folder + "/longer";
        made.shorterName = LUMIDESK_TEST_SHORTER_SIGNER;
        made.shorterSigner = folder + "/shorter";
        made.untrusted = folder + "/untrusted";
        made.notForCodeSigning = folder + "/nocode";
        return made;
    }();
    return set;
}

bool driverLoaded(const std::string& root) {
    return Sandbox::exists(root + "/var/run/kexts/com.corvane.emu.kext.VBoxDrv");
}

bool appendUnsignedTail(const std::string& package, std::uint64_t growth) {
    const std::string script = std::string("#!/bin/sh\ntouch \"$3/") + kTailRan + "\"\n";
    // An entry is a header line (kind, mode, name length, data length), then the name and the data
    // with nothing between them. 11 is the length of "postinstall".
    const std::string last = "s 755 11 " + std::to_string(script.size()) + "\npostinstall" + script;
    // The padding's header holds its own length: as many digits as it takes.
    std::string first;
    std::uint64_t padding = 0;
    // Guesses the number of digits and keeps the guess that adds up. The script entry takes 65
    // bytes and the padding header 16 plus its digits. For growth 1000, one digit gives 918 and a
    // sum of 1002, two give 917 and 1001, three give 916 and exactly 1000. Some sizes have no
    // solution: 92 would need a padding of 10 with one digit or 9 with two, so the function
    // returns false before touching the file.
    for (std::uint64_t digits = 1; digits < 20 && first.size() + padding + last.size() != growth; ++digits) {
        padding = growth - last.size() - std::string("i 644 7 \npadding").size() - digits;
        first = "i 644 7 " + std::to_string(padding) + "\npadding";
    }
    if (first.size() + padding + last.size() != growth) return false;
    const int fd = ::open(package.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    // Writing past the end leaves the padding's data as a hole, which reads as zeros.
    const off_t lastAt = end + static_cast<off_t>(first.size() + padding);
    const bool written = ::pwrite(fd, first.data(), first.size(), end) == static_cast<ssize_t>(first.size()) &&
                         ::pwrite(fd, last.data(), last.size(), lastAt) == static_cast<ssize_t>(last.size());
    // close() stands first so that it also runs when a write failed.
    return ::close(fd) == 0 && written;
}

}  // namespace testsupport::sim
