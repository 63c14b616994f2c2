// The installer-package signature check.
//
// A package file is
//     "LUMIDESK-PKG 1\n"
//     <length of the signature in decimal> "\n"
//     <signature: a DER CMS SignedData, detached, over the payload>
//     <payload: every byte to the end of the file>
// The signature is trusted when its signing certificate has the code-signing key
// purpose and chains to one of the trust anchors of the system root,
// "/System/Library/Security/LumideskRoots.pem" (PEM certificates, a system path).
// The payload is read as a stream, so checking a package of any size takes little
// memory; a package larger than the settings' packageMaxBytes is refused unread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

struct PackageSignatureInfo {
    bool valid = false;
    std::string signer;  // the subject common name of the signing certificate, when valid
    std::string error;   // why not, when not valid
};

extern const char* const kPackageTrustAnchorsPath;  // a system path, mapped

PackageSignatureInfo checkPackageSignature(const std::string& path);

// Gets every payload byte once, in order, as the check reads it; false stops the check.
// The bytes count as verified only when the check then reports valid.
using PackagePayloadSink = std::function<bool(const char* bytes, std::size_t size)>;

// The package open at fd (read with pread from its first byte; its file offset is left
// alone), against an explicit anchors file. A caller that keeps what the sink got installs
// exactly what was checked, whatever happens to the file afterwards.
PackageSignatureInfo checkPackageSignature(int fd, const std::string& anchorsFile, const PackagePayloadSink& sink = {});

// The package layout above, for a signature and payload in memory.
std::string joinPackage(const std::string& signature, const std::string& payload);

}  // namespace platform
