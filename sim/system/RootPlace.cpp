/*
 * Checks, and on request makes, the path of a simulated root, and empties such a root.
 * claimRootPlace walks down from "/" and has judge rule on each part that exists, stopping at the
 * first one refused. emptyRootPlace opens the folder and emptyFolder works through it recursively,
 * by descriptor. The claim has to come first, since emptying refuses a link only at the last part
 * of the path.
 */
#include "sim/system/RootPlace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace sim {

namespace {

// Empty when st is a part the layout may go through (or, when last, lay out in).
std::string judge(const struct stat& st, uid_t owner, bool last) {
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "is not a folder";
    if (st.st_uid != 0 && st.st_uid != owner) return "is not owned by the administrator";
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // The sticky bit excuses a shared folder only above the root: with mode 1777, /var/tmp passes
    // on the way down but is refused as the root itself. Mode 0775 is refused in both places.
    if (othersWrite && (last || !(st.st_mode & S_ISVTX))) return "can be written by others";
    return "";
}

// A simulated root is a few folders deep; anything deeper is not ours to walk.
constexpr int kDeepest = 64;

// Empties the folder open at fd; it is closed here.
bool emptyFolder(int fd, int depth, std::string* why) {
    // From here the stream owns fd, and closedir closes it; only when fdopendir fails is it closed
    // by hand.
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        *why = std::strerror(errno);
        return false;
    }
    bool ok = true;
    while (dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Tried as a file first, which also removes a link without following it. For a folder the
        // call fails with EISDIR, or EPERM on some systems, and only then is the entry opened.
        if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) {
            *why = name + ": " + std::strerror(errno);
            ok = false;
            continue;
        }
        // A folder: opened without following a link, from this folder's descriptor.
        const int below = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Each level keeps a descriptor open and a call on the stack, so the depth is bounded.
        if (below < 0 || depth >= kDeepest) {
            if (below >= 0) ::close(below);
            *why = name + ": " + (below < 0 ? std::strerror(errno) : "too deep");
            ok = false;
            continue;
        }
        if (!emptyFolder(below, depth + 1, why) || ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
            // A reason set further down is kept; errno describes this entry only when removing the
            // emptied folder was what failed.
            if (ok && why->empty()) *why = name + ": " + std::strerror(errno);
            ok = false;
        }
    }
    ::closedir(folder);
    return ok;
}

}  // namespace

bool emptyRootPlace(const std::string& path, std::string* why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    // emptyFolder fills in some reasons only while why is empty, so old text must not remain.
    why->clear();
    return emptyFolder(fd, 0, why);
}

RootPlace claimRootPlace(const std::string& path, uid_t owner, bool make) {
    RootPlace place;
    std::error_code ec;
    // Normalising is textual: "/var/tmp/a/../r/" becomes "/var/tmp/r/", and the last slash is then
    // dropped from place.root.
    const fs::path root = fs::absolute(path, ec).lexically_normal();
    place.root = root.string();
    if (place.root.size() > 1 && place.root.back() == '/') place.root.pop_back();
    if (ec || place.root == "/") {
        place.part = path;
        place.reason = "is not a place for a simulated root";
        return place;
    }
    fs::path part = "/";
    auto fail = [&](const std::string& reason) {
        place.part = part.string();
        place.reason = reason;
        return place;
    };
    for (auto it = root.begin(); it != root.end(); ++it) {
        // The first element is "/" itself, which part already holds, so "/" is judged as well.
        if (it != root.begin()) part /= *it;
        if (it->empty()) continue;  // a trailing separator
        // A trailing slash leaves an empty last element, so the part before that one also counts
        // as last.
        const bool last = std::next(it) == root.end() || std::next(it)->empty();
        struct stat st;
        if (::lstat(part.c_str(), &st) != 0) {
            if (errno != ENOENT) return fail(std::string("cannot be examined: ") + std::strerror(errno));
            if (!make) continue;  // the parts below are missing too: they would be made
            if (::mkdir(part.c_str(), 0755) != 0)
                return fail(errno == EEXIST ? "appeared while the root was being made" : std::strerror(errno));
            // A folder just made is examined and judged like the others, so its owner must also be
            // acceptable.
            if (::lstat(part.c_str(), &st) != 0)
                return fail(std::string("cannot be examined: ") + std::strerror(errno));
        }
        if (const std::string wrong = judge(st, owner, last); !wrong.empty()) return fail(wrong);
    }
    place.safe = true;
    return place;
}

}  // namespace sim
