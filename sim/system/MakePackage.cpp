// Builds and signs the product package (format: platform/PackageSignature.h; payload:
// sim/system/Archive.h):
//   lumidesk-make-package --out <file> --signing-dir <dir> [--driver-loads yes|no|fails]
//                         [--without-app] [--padding <bytes>] [--also-signed-by <dir>]
// It holds Applications/Lumidesk.app, the driver start-up script, the simulated driver
// (whose behaviour --driver-loads sets) and a postinstall script that brings the driver
// up when it loads at installation. --padding ends the payload with an information entry
// of that many zero bytes, a hole in the file: a genuine package of any size that costs
// no disk. The payload is signed as a stream, so its size is not bound by memory.
// --also-signed-by adds a second signer, the one of that signing folder.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/PackageSignature.h"
#include "sim/system/Archive.h"
#include "sim/system/SimRoot.h"

namespace {

int usage() {
    std::cerr << "usage: lumidesk-make-package --out <file> --signing-dir <dir> [--driver-loads yes|no|fails]"
                 " [--without-app] [--padding <bytes>] [--also-signed-by <dir>]\n";
    return 2;
}

int failWithOpenssl(const std::string& what) {
    std::cerr << "lumidesk-make-package: " << what << "\n";
    ERR_print_errors_fp(stderr);
    return 1;
}

const char* const kAppInfo =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "\t<key>CFBundleExecutable</key>\n\t<string>Lumidesk</string>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>com.corvane.Lumidesk</string>\n"
    "\t<key>CFBundleName</key>\n\t<string>Lumidesk</string>\n"
    "\t<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>\n"
    "</dict>\n</plist>\n";

const char* const kDriverInfo =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>com.corvane.emu.kext.VBoxDrv</string>\n"
    "\t<key>CFBundleVersion</key>\n\t<string>5.2.44</string>\n"
    "</dict>\n</plist>\n";

const char* const kPostinstall =
    "#!/bin/sh\n"
    "# $1 package, $2 target, $3 the target's folder\n"
    "exec \"$3/Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh\" install\n";

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

struct Signer {
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

// The signing certificate and key of a signing folder (lumidesk-make-signing).
bool loadSigner(const std::string& folder, Signer* signer) {
    Bio certFile(BIO_new_file((folder + "/signer.pem").c_str(), "r"), BIO_free);
    Bio keyFile(BIO_new_file((folder + "/signer.key").c_str(), "r"), BIO_free);
    if (!certFile || !keyFile) return false;
    signer->cert.reset(PEM_read_bio_X509(certFile.get(), nullptr, nullptr, nullptr));
    signer->key.reset(PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
    return signer->cert && signer->key;
}

// A detached signature over the payload: its archive text, then padding zero bytes,
// digested in blocks as they stream past.
bool signPayload(CMS_ContentInfo* cms, const std::string& payload, std::uint64_t padding) {
    BIO* chain = CMS_dataInit(cms, nullptr);
    if (!chain) return false;
    auto write = [&](const char* bytes, std::uint64_t size) {
        while (size > 0) {
            const int n = static_cast<int>(std::min<std::uint64_t>(size, 1 << 20));
            if (BIO_write(chain, bytes, n) != n) return false;
            bytes += n;
            size -= static_cast<std::uint64_t>(n);
        }
        return true;
    };
    static const std::string zeros(1 << 20, '\0');
    bool good = write(payload.data(), payload.size());
    for (std::uint64_t left = padding; good && left > 0;) {
        const std::uint64_t n = std::min<std::uint64_t>(left, zeros.size());
        good = write(zeros.data(), n);
        left -= n;
    }
    good = good && BIO_flush(chain) == 1 && CMS_dataFinal(cms, chain) == 1;
    BIO_free_all(chain);
    return good;
}

// The package file: the header, the signature and the payload's text, then the padding as
// a hole to the end.
bool writePackage(const std::string& path, const std::string& head, std::uint64_t padding) {
    if (!sim::writeFile(path, head)) return false;
    if (padding == 0) return true;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool grown = ::ftruncate(fd, static_cast<off_t>(head.size() + padding)) == 0;
    return ::close(fd) == 0 && grown;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, signingDir, secondDir, driverLoads = "yes";
    bool withApp = true;
    std::uint64_t padding = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--signing-dir" && i + 1 < argc)
            signingDir = argv[++i];
        else if (a == "--driver-loads" && i + 1 < argc)
            driverLoads = argv[++i];
        else if (a == "--without-app")
            withApp = false;
        else if (a == "--also-signed-by" && i + 1 < argc)
            secondDir = argv[++i];
        else if (a == "--padding" && i + 1 < argc) {
            char* end = nullptr;
            const std::string bytes = argv[++i];
            padding = std::strtoull(bytes.c_str(), &end, 10);
            if (bytes.empty() || bytes[0] < '0' || bytes[0] > '9' || *end != '\0') return usage();
        } else
            return usage();
    }
    if (out.empty() || signingDir.empty()) return usage();
    if (driverLoads != "yes" && driverLoads != "no" && driverLoads != "fails") return usage();

    const std::string programs = sim::programFolder();
    bool readProduct = false, readScript = false;
    std::string product = sim::readFile(programs + "/Lumidesk", &readProduct);
    std::string script = sim::readFile(programs + "/VirtualBoxStartup.sh", &readScript);
    if (!readProduct || !readScript) {
        std::cerr << "lumidesk-make-package: the product's parts are missing beside " << programs << "\n";
        return 1;
    }

    std::vector<sim::ArchiveEntry> entries;
    entries.push_back({'i', 0644, "title", "Lumidesk"});
    if (withApp) {
        entries.push_back({'d', 0755, "Applications/Lumidesk.app", ""});
        entries.push_back({'d', 0755, "Applications/Lumidesk.app/Contents", ""});
        entries.push_back({'f', 0644, "Applications/Lumidesk.app/Contents/Info.plist", kAppInfo});
        entries.push_back({'d', 0755, "Applications/Lumidesk.app/Contents/MacOS", ""});
        entries.push_back({'f', 0755, "Applications/Lumidesk.app/Contents/MacOS/Lumidesk", product});
    }
    entries.push_back({'d', 0755, "Library/Application Support/CorvaneEmu", ""});
    entries.push_back({'f', 0755, "Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh", script});
    entries.push_back({'d', 0755, "Library/Extensions/VBoxDrv.kext/Contents/Resources", ""});
    entries.push_back({'f', 0644, "Library/Extensions/VBoxDrv.kext/Contents/Info.plist", kDriverInfo});
    entries.push_back(
        {'f', 0644, "Library/Extensions/VBoxDrv.kext/Contents/Resources/SimBehaviour", driverLoads + "\n"});
    entries.push_back({'s', 0755, "postinstall", kPostinstall});
    std::string payload = sim::writeArchive(entries);
    // Its data, the zeros, follows the payload's text as a hole.
    if (padding > 0) payload += "i 644 7 " + std::to_string(padding) + "\npadding";

    Signer signer, second;
    if (!loadSigner(signingDir, &signer))
        return failWithOpenssl("cannot read signer.pem and signer.key in " + signingDir);
    if (!secondDir.empty() && !loadSigner(secondDir, &second))
        return failWithOpenssl("cannot read signer.pem and signer.key in " + secondDir);

    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(signer.cert.get(), signer.key.get(), nullptr, nullptr, CMS_BINARY | CMS_DETACHED | CMS_PARTIAL),
        CMS_ContentInfo_free);
    if (cms && second.cert && !CMS_add1_signer(cms.get(), second.cert.get(), second.key.get(), nullptr, CMS_BINARY))
        return failWithOpenssl("cannot add the second signer");
    if (!cms || !signPayload(cms.get(), payload, padding)) return failWithOpenssl("signing failed");
    unsigned char* der = nullptr;
    int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0) return failWithOpenssl("cannot encode the signature");
    std::string signature(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);

    if (!writePackage(out, platform::joinPackage(signature, payload), padding)) {
        std::cerr << "lumidesk-make-package: cannot write " << out << "\n";
        return 1;
    }
    return 0;
}
