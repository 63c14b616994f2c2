/*
 * Shared helpers of the simulated system tools: they map system paths into a root, check that a
 * path stays there, and read, write and copy files. A tool typically takes the root from its
 * arguments, maps each operand with inRoot and asks liesInsideRoot before acting, because mapping
 * alone refuses nothing. writeFile and copyToFile share one sequence: open, write all, then set
 * the mode and close.
 */
#include "sim/system/SimRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Paths.h"
#include "platform/ReadAt.h"

namespace fs = std::filesystem;

namespace sim {

// The package builder spells out this same folder and the identifier below, so they need to change
// together.
const char* const kDriverBundle = "Library/Extensions/VBoxDrv.kext";
const char* const kDriverIdentifier = "com.corvane.emu.kext.VBoxDrv";
const char* const kLoadedDriversFolder = "var/run/kexts";
const char* const kDriverPolicyFile = "var/db/sim-driver-policy";

std::string takeLeadingRoot(int argc, char** argv, int* next) {
    // When "--root" or its value is absent, next stays where it was and the result is empty, which
    // callers report as a missing root. With next at 1, success returns argv[2] and leaves next at
    // 3.
    if (*next + 1 >= argc || std::string(argv[*next]) != "--root") return "";
    *next += 2;
    return argv[*next - 1];
}

std::string inRoot(const std::string& root, const std::string& path) {
    if (!platform::isSystemPath(path)) return path;
    return root + path;
}

namespace {
// Compares whole parts, not characters, so "/tmp/r2" is not within "/tmp/r".
bool isWithin(const fs::path& inner, const fs::path& outer, bool allowEqual) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return allowEqual || i != inner.end();
}
}  // namespace

// Links are resolved in the parent but not in the last name. If /tmp/r/a links to /etc, then
// "/tmp/r/a/x" is refused, while "/tmp/r/a" passes, so the link itself can be removed or renamed.
// The root itself does not pass, as its parent lies outside.
bool liesInsideRoot(const std::string& root, const std::string& path) {
    std::error_code ec;
    fs::path canonicalRoot = fs::canonical(root, ec);
    if (ec) return false;
    fs::path lexical = fs::path(path).lexically_normal();
    if (!lexical.is_absolute() || lexical.filename().empty() || lexical.filename() == "..") return false;
    // The weak form accepts parents that do not exist yet, as when folders are about to be made.
    fs::path parent = fs::weakly_canonical(lexical.parent_path(), ec);
    if (ec) return false;
    return isWithin(parent, canonicalRoot, true) && isWithin(parent / lexical.filename(), canonicalRoot, false);
}

std::string programFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

std::string readFile(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    // Tells a file that could not be opened from an empty one; both return "".
    if (ok) *ok = static_cast<bool>(in);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {
// A new or emptied file at path, never through a link there; -1 when not.
int openForWriting(const std::string& path, unsigned mode) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
}

bool writeAll(int fd, const char* p, size_t left) {
    while (left > 0) {
        // A write may take fewer bytes than asked, so the rest is sent again from where it
        // stopped.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool finishWriting(int fd, unsigned mode, bool good) {
    // The umask can narrow the mode given to open, and a file that was already there keeps its old
    // one, so the mode is set again here.
    if (::fchmod(fd, mode & 0777) != 0) good = false;
    // close stands first so that the descriptor is released even after a failure.
    return ::close(fd) == 0 && good;
}
}  // namespace

bool writeFile(const std::string& path, const std::string& contents, unsigned mode) {
    const int fd = openForWriting(path, mode);
    if (fd < 0) return false;
    return finishWriting(fd, mode, writeAll(fd, contents.data(), contents.size()));
}

bool copyToFile(const std::string& path, int from, std::uint64_t offset, std::uint64_t length, unsigned mode) {
    const int fd = openForWriting(path, mode);
    if (fd < 0) return false;
    bool good = true;
    char buffer[1 << 16];
    while (good && length > 0) {
        const size_t want = static_cast<size_t>(std::min<std::uint64_t>(sizeof buffer, length));
        const ssize_t got = platform::readAt(from, buffer, want, offset);
        // A short read is a failure, so a source that ends early is not reported as copied. A
        // length of 150000 goes in pieces of 65536, 65536 and 18928.
        good = got == static_cast<ssize_t>(want) && writeAll(fd, buffer, want);
        offset += want;
        length -= want;
    }
    return finishWriting(fd, mode, good);
}

// Single quotes keep the shell from interpreting anything; a quote inside closes the string, adds
// an escaped quote and reopens it: it's becomes 'it'\''s'.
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
