// Builds pieces of the simulated system for tests: signing material, packages, roots,
// and runs its programs as real processes with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport::sim {

std::string binDir();  // where the sim programs lie

struct Run {
    bool exited = false;  // false: killed at the deadline
    int status = -1;
    std::string output;        // standard output and error together
    long peakResidentKiB = 0;  // the largest resident set of the program (and what it waited for)
};
Run run(std::vector<std::string> argv, std::chrono::milliseconds deadline = std::chrono::seconds(60));

// Each fails the current test (ADD_FAILURE) when the program does not succeed.
void makePackage(const std::string& out, const std::string& signingDir, const std::string& driverLoads = "yes",
                 const std::vector<std::string>& extra = {});
void makeRoot(const std::string& root, const std::string& version, const std::string& signingDir,
              const std::vector<std::string>& extra = {});

// Signing material made once per build (in the build's tests/signing): the expected
// signer and others under one trust anchor (another name; the expected name with more
// after it; the expected name without its last letter), the expected signer's name under
// an anchor nobody trusts, and the expected signer without the code-signing purpose.
struct SigningSet {
    std::string expected, otherSigner, longerSigner, shorterSigner, untrusted, notForCodeSigning;  // folders
    std::string expectedName, otherName, longerName, shorterName;
};
const SigningSet& signingSet();

// The driver's loaded marker in a root.
bool driverLoaded(const std::string& root);

// Appends exactly growth unsigned bytes to a package's payload: a padding entry whose data
// is a hole in the file (no disk), then a postinstall script that leaves kTailRan in the
// target's folder. With growth 2^32, a check that keeps only the low 32 bits of the
// payload's length sees the genuine payload.
inline constexpr const char* kTailRan = "tail-postinstall-ran";
bool appendUnsignedTail(const std::string& package, std::uint64_t growth);

}  // namespace testsupport::sim
