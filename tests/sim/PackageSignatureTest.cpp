// The package signature check against the trust anchors of the simulated root.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>

#include "platform/PackageSignature.h"
#include "platform/Settings.h"
#include "tests/support/CaseName.h"
#include "tests/support/Sandbox.h"
#include "tests/support/SimSystem.h"

namespace {

using testsupport::Sandbox;
namespace sim = testsupport::sim;

// Works on its own copy. The xor changes the lowest bit only, so 'A' (0x41) becomes '@' (0x40); at
// must lie inside bytes.
std::string flipByte(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// Where in a package a byte is flipped, or how the file is spoilt otherwise.
enum class Spoil { None, PayloadByte, FirstPayloadByte, SignatureByte, HeaderLength, Truncated, NotAPackage, Missing };

// The signing material is named by pointer to member, so the table can be built without calling
// signingSet(); the test applies the pointer when it runs.
struct SignatureCase {
    const char* name;
    std::string sim::SigningSet::*signing;
    Spoil spoil;
    bool anchorsInRoot;
    bool valid;
    bool expectedSigner;  // the signer reported is the expected one (else the other one)
    std::string sim::SigningSet::*secondSigner = nullptr;  // signs beside the first
    friend std::ostream& operator<<(std::ostream& os, const SignatureCase& c) { return os << c.name; }
};

class PackageSignature : public testing::TestWithParam<SignatureCase> {};

TEST_P(PackageSignature, ReportsValidityAndSigner) {
    const SignatureCase& c = GetParam();
    Sandbox box;
    const sim::SigningSet& signing = sim::signingSet();
    sim::makeRoot(box.root(), "10.15.1", c.anchorsInRoot ? signing.expected : "");
    std::string package = box.path() + "/Lumidesk.pkg";
    sim::makePackage(package, signing.*c.signing, "yes",
                     c.secondSigner ? std::vector<std::string>{"--also-signed-by", signing.*c.secondSigner}
                                    : std::vector<std::string>{});

    std::string bytes = Sandbox::readFile(package);
    // Keeps the offsets used below, such as size - 1000, from wrapping below zero.
    ASSERT_GT(bytes.size(), 4096u);
    // The package is one line, the signature's length in decimal on a second line, the signature,
    // then the payload. With newlines at 9 and 14 and a length of 1500, lengthStart is 10,
    // signatureStart 15 and payloadStart 1515; stoul stops at the newline.
    const size_t lengthStart = bytes.find('\n') + 1;
    size_t signatureStart = bytes.find('\n', lengthStart) + 1;
    const size_t payloadStart = signatureStart + std::stoul(bytes.substr(lengthStart, signatureStart - lengthStart));
    switch (c.spoil) {
        case Spoil::None: break;
        case Spoil::PayloadByte: bytes = flipByte(bytes, bytes.size() - 1000); break;
        case Spoil::FirstPayloadByte: bytes = flipByte(bytes, payloadStart); break;
        case Spoil::SignatureByte: bytes = flipByte(bytes, signatureStart + 200); break;
        // signatureStart - 1 is the newline, so this is the length's last digit. The flip turns a
        // digit into its neighbour, 4 into 5 or 9 into 8: the length still parses but puts the
        // border between signature and payload one byte off.
        case Spoil::HeaderLength: bytes = flipByte(bytes, signatureStart - 2); break;
        // Ends the file within the signature, with no payload left.
        case Spoil::Truncated: bytes.resize(signatureStart + 100); break;
        case Spoil::NotAPackage: bytes = "<html>502 Bad Gateway</html>\n"; break;
        case Spoil::Missing: std::filesystem::remove(package); break;
    }
    // Writing the bytes back would bring the removed file back.
    if (c.spoil != Spoil::Missing) Sandbox::writeFile(package, bytes);

    platform::PackageSignatureInfo info = platform::checkPackageSignature(package);
    EXPECT_EQ(info.valid, c.valid) << info.error;
    if (c.valid) {
        EXPECT_EQ(info.signer, c.expectedSigner ? signing.expectedName : signing.otherName);
        EXPECT_TRUE(info.error.empty());
    } else {
        // On failure the reason is filled in and the signer left empty, the reverse of success, so
        // a refused package never carries a name.
        EXPECT_TRUE(info.signer.empty());
        EXPECT_FALSE(info.error.empty());
    }
}

// Validity and identity are separate answers: another signer under the trusted anchor is valid and
// differs only in the signer reported, while the expected name under an untrusted anchor is not
// valid. A caller has to look at both.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageSignature,
    testing::Values(
        SignatureCase{"Valid", &sim::SigningSet::expected, Spoil::None, true, true, true},
        SignatureCase{"OtherSignerUnderTheSameAnchor", &sim::SigningSet::otherSigner, Spoil::None, true, true, false},
        // Which of two would be the package's signer? Neither.
        SignatureCase{"TheExpectedSignerAndAnother", &sim::SigningSet::expected, Spoil::None, true, false, false,
                      &sim::SigningSet::otherSigner},
        SignatureCase{"FlippedPayloadByte", &sim::SigningSet::expected, Spoil::PayloadByte, true, false, false},
        SignatureCase{"FlippedFirstPayloadByte", &sim::SigningSet::expected, Spoil::FirstPayloadByte, true, false,
                      false},
        SignatureCase{"FlippedSignatureByte", &sim::SigningSet::expected, Spoil::SignatureByte, true, false, false},
        SignatureCase{"DamagedHeader", &sim::SigningSet::expected, Spoil::HeaderLength, true, false, false},
        SignatureCase{"Truncated", &sim::SigningSet::expected, Spoil::Truncated, true, false, false},
        SignatureCase{"NotAPackage", &sim::SigningSet::expected, Spoil::NotAPackage, true, false, false},
        SignatureCase{"MissingFile", &sim::SigningSet::expected, Spoil::Missing, true, false, false},
        SignatureCase{"NoAnchorInTheRoot", &sim::SigningSet::expected, Spoil::None, false, false, false},
        SignatureCase{"ExpectedNameUnderAnUntrustedAnchor", &sim::SigningSet::untrusted, Spoil::None, true, false,
                      false},
        SignatureCase{"CertificateNotForCodeSigning", &sim::SigningSet::notForCodeSigning, Spoil::None, true, false,
                      false}),
    testsupport::caseName);

// One package and one process, with only the system root changed between the checks, so the
// different answers can come from nothing but the anchors in each root.
TEST(PackageSignatureFile, AnchorsComeFromTheSystemRootOnly) {
    // The same package, checked while the system root setting points at two roots.
    Sandbox box;
    const sim::SigningSet& signing = sim::signingSet();
    std::string trusting = box.path() + "/trusting", other = box.path() + "/other";
    sim::makeRoot(trusting, "10.15.1", signing.expected);
    sim::makeRoot(other, "10.15.1", signing.untrusted);
    std::string package = box.path() + "/Lumidesk.pkg";
    sim::makePackage(package, signing.expected);

    platform::Settings s = platform::settings();
    s.systemRoot = trusting;
    platform::setSettingsForTesting(s);
    EXPECT_TRUE(platform::checkPackageSignature(package).valid);
    // The trusting root is checked first: anchors or a result kept from that check would wrongly
    // make this second one valid.
    s.systemRoot = other;
    platform::setSettingsForTesting(s);
    EXPECT_FALSE(platform::checkPackageSignature(package).valid);
}

}  // namespace
