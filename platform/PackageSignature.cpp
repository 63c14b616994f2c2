/*
 * Checks a package without holding its payload in memory. checkPackageSignature bounds the file
 * size, has readHeader split off the signature, loads the anchors and passes all of it to verify,
 * which runs CMS_verify over a custom BIO. That BIO pulls the payload through readPayload and
 * readBlock, which also feed the sink; PayloadStream is the state they share, and its failure text
 * takes precedence over the library's error. A result becomes valid only at the end of verify, and
 * a final read past the original size can still withdraw it.
 */
#include "platform/PackageSignature.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Paths.h"
#include "platform/ReadAt.h"
#include "platform/Settings.h"

namespace platform {

const char* const kPackageTrustAnchorsPath = "/System/Library/Security/LumideskRoots.pem";

namespace {

const std::string kMagic = "LUMIDESK-PKG 1\n";
// The length comes from the file before anything is verified, so it is bounded before memory is
// set aside for it.
constexpr std::size_t kMaximumSignatureSize = 1 << 20;
constexpr std::size_t kMaximumLengthDigits = 8;

// The free function is a template argument, so the deleter has no state and needs no null check:
// unique_ptr calls it only for a pointer it holds.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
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
    // Entries left in the queue would be reported as the reason of a later, unrelated failure.
    ERR_clear_error();
    return text;
}

// Where the payload starts, after the header and the signature it reads into *signature.
bool readHeader(int fd, std::uint64_t fileSize, std::string* signature, std::uint64_t* payloadStart,
                std::string* error) {
    char head[32];
    static_assert(sizeof head >= 15 + kMaximumLengthDigits + 1);  // the magic, the length and its line end
    // A file shorter than the buffer is asked only for the bytes it has.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, sizeof head));
    const ssize_t got = readAt(fd, head, want, 0);
    if (got < 0) {
        *error = std::string("cannot read the package: ") + std::strerror(errno);
        return false;
    }
    const std::string text(head, static_cast<std::size_t>(got));
    // A text shorter than the magic compares unequal too, so the search below starts inside the
    // text or at its end.
    if (text.compare(0, kMagic.size(), kMagic) != 0) {
        *error = "not a package";
        return false;
    }
    const std::size_t at = kMagic.size();
    const std::size_t newline = text.find('\n', at);
    // No line end within the buffer, no digits at all, or more than eight digits.
    if (newline == std::string::npos || newline == at || newline - at > kMaximumLengthDigits) {
        *error = "the package header is damaged";
        return false;
    }
    std::size_t length = 0;
    for (std::size_t i = at; i < newline; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            *error = "the package header is damaged";
            return false;
        }
        // Cannot overflow: eight digits reach 99,999,999 at most, and the tighter limit follows
        // below.
        length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    const std::uint64_t start = newline + 1;
    // The line end was found among the bytes read, so start does not pass fileSize and the
    // subtraction cannot wrap. With a length of "1200" the line end is at 19, start is 20 and the
    // payload begins at 1220. A signature that reaches exactly to the end of the file leaves an
    // empty payload, which is accepted here.
    if (length == 0 || length > kMaximumSignatureSize || length > fileSize - start) {
        *error = "the package header is damaged";
        return false;
    }
    signature->resize(length);
    if (readAt(fd, signature->data(), length, start) != static_cast<ssize_t>(length)) {
        *error = "the package header is damaged";
        return false;
    }
    *payloadStart = start + length;
    return true;
}

// The payload as the library reads it: straight from the file, a block at a time, each
// block handed to the sink as it is read. Any failure is a read error (-1), never an early
// end: a digest over part of the payload must not pass for one over all of it.
struct PayloadStream {
    // Borrowed from the caller; the stream does not close it.
    int fd = -1;
    std::uint64_t offset = 0;  // of the next block in the file
    std::uint64_t left = 0;    // payload bytes not read from the file yet
    const PackagePayloadSink* sink = nullptr;
    std::string failure;
    std::vector<char> block;  // the last block read, handed out from blockAt on
    std::size_t blockAt = 0;

    // left drops to 0 as soon as the last block is read, while its bytes still wait to be handed
    // out, so both must be used up.
    bool finished() const { return left == 0 && blockAt == block.size(); }
};

constexpr std::size_t kBlockSize = 1 << 16;

// Needs left above 0, which readPayload ensures by testing finished() first. A payload of 150,000
// bytes comes as blocks of 65,536, 65,536 and 18,928.
bool readBlock(PayloadStream& stream) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, stream.left));
    stream.block.resize(want);
    stream.blockAt = 0;
    const ssize_t got = readAt(stream.fd, stream.block.data(), want, stream.offset);
    // left was derived from the size taken at the start, so a short read means that the file no
    // longer has those bytes.
    if (got != static_cast<ssize_t>(want)) {
        stream.failure = got < 0 ? std::string("cannot read the package: ") + std::strerror(errno)
                                 : "the package ended while it was checked";
        return false;
    }
    // The sink gets the block before the library digests it, from the same buffer, so both see
    // identical bytes. An empty sink is skipped.
    if (*stream.sink && !(*stream.sink)(stream.block.data(), want)) {
        stream.failure = "the checked payload could not be kept";
        return false;
    }
    stream.offset += want;
    stream.left -= want;
    return true;
}

int readPayload(BIO* bio, char* into, int size) {
    auto& stream = *static_cast<PayloadStream*>(BIO_get_data(bio));
    // A failure sticks: every later read fails too, so the library cannot resume behind a gap.
    if (!stream.failure.empty()) return -1;
    if (size <= 0 || stream.finished()) return 0;
    if (stream.blockAt == stream.block.size() && !readBlock(stream)) return -1;
    // Gives at most what is left of the current block, even if more was asked for; the next call
    // reads the next block.
    const std::size_t give = std::min(static_cast<std::size_t>(size), stream.block.size() - stream.blockAt);
    std::memcpy(into, stream.block.data() + stream.blockAt, give);
    stream.blockAt += give;
    return static_cast<int>(give);
}

// Answers the end-of-data query from the stream's own state. A flush succeeds because nothing is
// ever written; other commands report 0, unsupported.
long controlPayload(BIO* bio, int command, long, void*) {
    if (command == BIO_CTRL_EOF) return static_cast<PayloadStream*>(BIO_get_data(bio))->finished();
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int createPayload(BIO* bio) {
    // The library refuses to read from a BIO not marked as initialized. The stream itself is
    // attached later, with BIO_set_data.
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* payloadMethod() {
    // Built on first use and shared by all checks; the language runs this initializer once even
    // when several threads arrive together.
    static const std::unique_ptr<BIO_METHOD, Deleter<BIO_meth_free>> method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "package payload");
        if (m) {
            BIO_meth_set_read(m, readPayload);
            BIO_meth_set_ctrl(m, controlPayload);
            BIO_meth_set_create(m, createPayload);
        }
        return std::unique_ptr<BIO_METHOD, Deleter<BIO_meth_free>>(m);
    }();
    return method.get();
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
        // The store takes its own reference, so cert can release its one at the end of each turn.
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

// The first common name of the subject as UTF-8, or an empty string if there is none or it cannot
// be converted; verify() refuses an empty one.
std::string commonName(X509* cert) {
    X509_NAME* name = X509_get_subject_name(cert);
    int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) return {};
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (length < 0) return {};
    std::string cn(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    // The conversion allocated this buffer for the caller, and cn already has its copy.
    OPENSSL_free(utf8);
    return cn;
}

bool isForCodeSigning(X509* cert) {
    uint32_t flags = X509_get_extension_flags(cert);
    // The usage getter reports every purpose when the extension is absent, so its presence is
    // tested first. Key usage below is treated the other way: a certificate without it passes.
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(cert) & XKU_CODE_SIGN)) return false;
    return (X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE) != 0;  // all bits when absent
}

PackageSignatureInfo verify(const std::string& signature, PayloadStream& payload, X509_STORE* store) {
    PackageSignatureInfo info;
    const auto* der = reinterpret_cast<const unsigned char*>(signature.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &der, static_cast<long>(signature.size())));
    // Decoding moves der past what it consumed; anything but the exact end means extra bytes after
    // the structure.
    if (!cms || der != reinterpret_cast<const unsigned char*>(signature.data()) + signature.size()) {
        info.error = opensslReason("the signature is not a CMS structure");
        return info;
    }
    // Content embedded in the structure is refused, so that the signed bytes can only be those of
    // the payload.
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1) {
        info.error = "the signature is not a detached signed-data structure";
        return info;
    }
    BioPtr content(BIO_new(payloadMethod()));
    if (!content) {
        info.error = opensslReason("cannot read the payload");
        return info;
    }
    // The BIO only borrows the stream, which must outlive it.
    BIO_set_data(content.get(), &payload);
    // Without extra certificates given, the signer's must be in the structure itself. CMS_BINARY
    // keeps the library from translating line ends, so the digest covers the raw bytes.
    const bool verified = CMS_verify(cms.get(), nullptr, store, content.get(), nullptr, CMS_BINARY) == 1;
    // Tested before the verdict: a failed read also makes CMS_verify fail, and the stream knows
    // the real cause. A success that left payload bytes unread is refused here as well.
    if (!payload.failure.empty() || !payload.finished()) {
        ERR_clear_error();
        info.error = payload.failure.empty() ? "the payload was not read to its end" : payload.failure;
        return info;
    }
    if (!verified) {
        info.error = opensslReason("the signature does not verify");
        return info;
    }
    // Known only after a successful CMS_verify. The stack is ours to free, but the certificates in
    // it belong to cms, hence sk_X509_free and no release of each one.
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

// Applies none of readHeader's limits: an empty signature or one above 1 MiB gives a package that
// the check refuses.
std::string joinPackage(const std::string& signature, const std::string& payload) {
    return kMagic + std::to_string(signature.size()) + "\n" + signature + payload;
}

PackageSignatureInfo checkPackageSignature(int fd, const std::string& anchorsFile, const PackagePayloadSink& sink) {
    PackageSignatureInfo info;
    struct stat st;
    // Only a regular file has a size that can be relied on for the payload's extent.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        info.error = "the package is not a plain file";
        return info;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::int64_t largest = settings().packageMaxBytes;
    // A negative limit is caught first, since the cast would turn it into a huge one that accepts
    // everything.
    if (largest < 0 || size > static_cast<std::uint64_t>(largest)) {
        info.error = "the package has " + std::to_string(size) + " bytes, more than the largest accepted (" +
                     std::to_string(largest) + " bytes)";
        return info;
    }
    std::string signature;
    std::uint64_t payloadStart = 0;
    if (!readHeader(fd, size, &signature, &payloadStart, &info.error)) return info;
    StorePtr store = loadAnchors(anchorsFile, &info.error);
    if (!store) return info;
    PayloadStream payload{fd, payloadStart, size - payloadStart, &sink, {}, {}, 0};
    info = verify(signature, payload, store.get());
    // The payload is every byte to the end of the file: one that grew meanwhile was not
    // checked whole.
    char more;
    // Only a return of 0, nothing there, keeps the result; a byte or a read error withdraws it.
    if (info.valid && readAt(fd, &more, 1, size) != 0) {
        info = PackageSignatureInfo{};
        info.error = "the package changed while it was checked";
    }
    return info;
}

PackageSignatureInfo checkPackageSignature(const std::string& path) {
    PackageSignatureInfo info;
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the plain-file test
    // then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        info.error = "cannot read " + path;
        return info;
    }
    info = checkPackageSignature(fd, mapSystemPath(kPackageTrustAnchorsPath));
    ::close(fd);
    return info;
}

}  // namespace platform
