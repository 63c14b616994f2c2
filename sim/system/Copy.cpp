// Stand-in for "/bin/cp" with one file to one file: copies into the simulated root.
// System paths resolve inside the root; a target that resolves outside it, or is a
// symbolic link, is refused. "/dev/stdin" as the source is the standard input, whatever
// it is (a file, a pipe, a socket).
//   lumidesk-sim-cp --root <root> [--] <source file> <target file>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "sim/system/SimRoot.h"

namespace {
int fail(const std::string& what, const char* reason) {
    std::cerr << "cp: " << what << ": " << reason << "\n";
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    const std::string root = sim::takeLeadingRoot(argc, argv, &i);
    if (i < argc && std::string(argv[i]) == "--") ++i;
    if (root.empty()) return fail("no system root", "usage");
    if (argc - i != 2) {
        std::cerr << "usage: cp source_file target_file\n";
        return 1;
    }
    const std::string source = sim::inRoot(root, argv[i]);
    const std::string target = sim::inRoot(root, argv[i + 1]);
    if (!sim::liesInsideRoot(root, target)) return fail(argv[i + 1], "Operation not permitted");

    const bool fromInput = source == "/dev/stdin";
    int in = fromInput ? ::dup(STDIN_FILENO) : ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(argv[i], std::strerror(errno));
    struct stat st;
    if (::fstat(in, &st) != 0 || (!fromInput && !S_ISREG(st.st_mode))) {
        ::close(in);
        return fail(argv[i], "not a regular file");
    }
    // A stream (a pipe, a socket) has no mode worth copying: its copy is a plain 644 file.
    const mode_t mode = S_ISREG(st.st_mode) ? st.st_mode & 0777 : 0644;
    // Like cp: a new file is made for its owner alone and gets its mode (less the umask)
    // once its bytes are in, so nobody else can write it while it is being filled.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & S_IRWXU);
    const bool created = out >= 0;
    if (!created && errno == EEXIST) out = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return fail(argv[i + 1], std::strerror(e));
    }
    char buffer[1 << 16];
    ssize_t n;
    int error = 0;
    while (error == 0 && (n = ::read(in, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno != EINTR) error = errno;
            continue;
        }
        for (ssize_t done = 0; error == 0 && done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                error = w < 0 ? errno : EIO;
            else
                done += w;
        }
    }
    ::close(in);
    if (error == 0 && created && ::fchmod(out, mode & ~mask) != 0) error = errno;
    if (::close(out) != 0 && error == 0) error = errno;
    return error == 0 ? 0 : fail(argv[i + 1], std::strerror(error));
}
