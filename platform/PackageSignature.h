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
#pragma once

#include <string>

namespace platform {

struct PackageSignatureInfo {
    bool valid = false;
    std::string signer;  // the subject common name of the signing certificate, when valid
    std::string error;   // why not, when not valid
};

extern const char* const kPackageTrustAnchorsPath;  // a system path, mapped

PackageSignatureInfo checkPackageSignature(const std::string& path);

// The same against an explicit anchors file; on success the verified payload bytes go
// to *payload, so a caller can install exactly what was checked.
PackageSignatureInfo checkPackageSignature(const std::string& path, const std::string& anchorsFile,
                                           std::string* payload);

// The package layout above.
std::string joinPackage(const std::string& signature, const std::string& payload);
bool splitPackage(const std::string& package, std::string* signature, std::string* payload, std::string* error);

}  // namespace platform
