#include "sim/system/SimRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace sim {

const char* const kDriverBundle = "Library/Extensions/VBoxDrv.kext";
const char* const kDriverIdentifier = "com.corvane.emu.kext.VBoxDrv";
const char* const kLoadedDriversFolder = "var/run/kexts";
const char* const kDriverPolicyFile = "var/db/sim-driver-policy";

std::string takeLeadingRoot(int argc, char** argv, int* next) {
    if (*next + 1 >= argc || std::string(argv[*next]) != "--root") return "";
    *next += 2;
    return argv[*next - 1];
}

std::string inRoot(const std::string& root, const std::string& path) {
    if (!platform::isSystemPath(path)) return path;
    return root + path;
}

namespace {
bool isWithin(const fs::path& inner, const fs::path& outer, bool allowEqual) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return allowEqual || i != inner.end();
}
}  // namespace

bool liesInsideRoot(const std::string& root, const std::string& path) {
    std::error_code ec;
    fs::path canonicalRoot = fs::canonical(root, ec);
    if (ec) return false;
    fs::path lexical = fs::path(path).lexically_normal();
    if (!lexical.is_absolute() || lexical.filename().empty() || lexical.filename() == "..") return false;
    fs::path parent = fs::weakly_canonical(lexical.parent_path(), ec);
    if (ec) return false;
    return isWithin(parent, canonicalRoot, true) && isWithin(parent / lexical.filename(), canonicalRoot, false);
}

std::string programFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

std::string writeArchive(const std::vector<ArchiveEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        std::ostringstream header;
        header << e.type << ' ' << std::oct << (e.mode & 07777) << std::dec << ' ' << e.path.size() << ' '
               << e.data.size() << '\n';
        out += header.str();
        out += e.path;
        out += e.data;
    }
    return out;
}

namespace {
bool isCleanRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.back() == '/' || path.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}
}  // namespace

bool readArchive(const std::string& bytes, std::vector<ArchiveEntry>* entries, std::string* error) {
    entries->clear();
    size_t at = 0;
    while (at < bytes.size()) {
        size_t newline = bytes.find('\n', at);
        if (newline == std::string::npos || newline - at > 64) {
            *error = "damaged entry header";
            return false;
        }
        std::istringstream header(bytes.substr(at, newline - at));
        ArchiveEntry e;
        size_t pathLength = 0, dataLength = 0;
        header >> e.type >> std::oct >> e.mode >> std::dec >> pathLength >> dataLength;
        if (!header || !header.eof() || (e.type != 'd' && e.type != 'f' && e.type != 's' && e.type != 'i') ||
            e.mode > 07777) {
            *error = "damaged entry header";
            return false;
        }
        at = newline + 1;
        if (pathLength > bytes.size() - at || dataLength > bytes.size() - at - pathLength) {
            *error = "truncated entry";
            return false;
        }
        e.path = bytes.substr(at, pathLength);
        e.data = bytes.substr(at + pathLength, dataLength);
        at += pathLength + dataLength;
        if (!isCleanRelativePath(e.path)) {
            *error = "entry path not allowed: " + e.path;
            return false;
        }
        entries->push_back(std::move(e));
    }
    return true;
}

std::string readFile(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    if (ok) *ok = static_cast<bool>(in);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool writeFile(const std::string& path, const std::string& contents, unsigned mode) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (fd < 0) return false;
    const char* p = contents.data();
    size_t left = contents.size();
    bool good = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            good = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fchmod(fd, mode & 0777) != 0) good = false;
    return ::close(fd) == 0 && good;
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace sim
