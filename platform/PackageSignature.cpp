#include "platform/PackageSignature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "platform/Paths.h"

namespace platform {

const char* const kPackageTrustAnchorsPath = "/System/Library/Security/LumideskRoots.pem";

namespace {

const std::string kMagic = "LUMIDESK-PKG 1\n";
constexpr size_t kMaximumSignatureSize = 1 << 20;

template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;

// The library's reason for the last failure, and an empty error queue afterwards.
std::string opensslReason(const std::string& what) {
    unsigned long code = ERR_peek_last_error();
    std::string text = what;
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

bool readWholeFile(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    *bytes = ss.str();
    return true;
}

StorePtr loadAnchors(const std::string& anchorsFile, std::string* error) {
    BioPtr file(BIO_new_file(anchorsFile.c_str(), "r"));
    if (!file) {
        *error = "no trust anchors at " + anchorsFile;
        ERR_clear_error();
        return nullptr;
    }
    StorePtr store(X509_STORE_new());
    int count = 0;
    while (CertPtr cert{PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)}) {
        if (X509_STORE_add_cert(store.get(), cert.get()) == 1) ++count;
    }
    ERR_clear_error();  // the loop ends on "no start line"
    if (count == 0) {
        *error = "no trust anchors in " + anchorsFile;
        return nullptr;
    }
    // The S/MIME purpose that CMS would check by default asks for e-mail protection;
    // packages are signed for code signing, which verify() checks itself.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    return store;
}

std::string commonName(X509* cert) {
    X509_NAME* name = X509_get_subject_name(cert);
    int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) return {};
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (length < 0) return {};
    std::string cn(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return cn;
}

bool isForCodeSigning(X509* cert) {
    uint32_t flags = X509_get_extension_flags(cert);
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(cert) & XKU_CODE_SIGN)) return false;
    return (X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE) != 0;  // all bits when absent
}

PackageSignatureInfo verify(const std::string& signature, const std::string& payload, X509_STORE* store) {
    PackageSignatureInfo info;
    const auto* der = reinterpret_cast<const unsigned char*>(signature.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &der, static_cast<long>(signature.size())));
    if (!cms || der != reinterpret_cast<const unsigned char*>(signature.data()) + signature.size()) {
        info.error = opensslReason("the signature is not a CMS structure");
        return info;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1) {
        info.error = "the signature is not a detached signed-data structure";
        return info;
    }
    BioPtr content(BIO_new_mem_buf(payload.data(), static_cast<int>(payload.size())));
    if (CMS_verify(cms.get(), nullptr, store, content.get(), nullptr, CMS_BINARY) != 1) {
        info.error = opensslReason("the signature does not verify");
        return info;
    }
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    if (!signers || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        info.error = "the package must have exactly one signer";
        return info;
    }
    X509* signer = sk_X509_value(signers, 0);
    bool codeSigning = isForCodeSigning(signer);
    std::string name = commonName(signer);
    sk_X509_free(signers);
    if (!codeSigning) {
        info.error = "the signing certificate is not for code signing";
        return info;
    }
    if (name.empty()) {
        info.error = "the signing certificate names no signer";
        return info;
    }
    info.valid = true;
    info.signer = name;
    return info;
}

}  // namespace

std::string joinPackage(const std::string& signature, const std::string& payload) {
    return kMagic + std::to_string(signature.size()) + "\n" + signature + payload;
}

bool splitPackage(const std::string& package, std::string* signature, std::string* payload, std::string* error) {
    if (package.compare(0, kMagic.size(), kMagic) != 0) {
        *error = "not a package";
        return false;
    }
    size_t at = kMagic.size();
    size_t newline = package.find('\n', at);
    if (newline == std::string::npos || newline == at || newline - at > 8) {
        *error = "the package header is damaged";
        return false;
    }
    size_t length = 0;
    for (size_t i = at; i < newline; ++i) {
        char c = package[i];
        if (c < '0' || c > '9') {
            *error = "the package header is damaged";
            return false;
        }
        length = length * 10 + static_cast<size_t>(c - '0');
    }
    at = newline + 1;
    if (length == 0 || length > kMaximumSignatureSize || length > package.size() - at) {
        *error = "the package header is damaged";
        return false;
    }
    *signature = package.substr(at, length);
    *payload = package.substr(at + length);
    return true;
}

PackageSignatureInfo checkPackageSignature(const std::string& path, const std::string& anchorsFile,
                                           std::string* payload) {
    PackageSignatureInfo info;
    std::string package;
    if (!readWholeFile(path, &package)) {
        info.error = "cannot read " + path;
        return info;
    }
    std::string signature, content;
    if (!splitPackage(package, &signature, &content, &info.error)) return info;
    package.clear();
    StorePtr store = loadAnchors(anchorsFile, &info.error);
    if (!store) return info;
    info = verify(signature, content, store.get());
    if (info.valid && payload) *payload = std::move(content);
    return info;
}

PackageSignatureInfo checkPackageSignature(const std::string& path) {
    return checkPackageSignature(path, mapSystemPath(kPackageTrustAnchorsPath), nullptr);
}

}  // namespace platform
