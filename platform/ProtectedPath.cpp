#include "platform/ProtectedPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

#include "platform/Paths.h"
#include "platform/Settings.h"

namespace platform {

namespace {
namespace fs = std::filesystem;

// From path up to top (or "/"): each part the administrator's (or alsoOwner's), no part
// others may write to unless it is a sticky folder, and no link.
bool judgeChain(fs::path p, const fs::path& top, bool isFolder, std::string* why, uid_t alsoOwner = 0) {
    bool isTarget = true;
    for (;;) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) {
            *why = p.string() + (errno == ENOENT ? " is missing" : std::string(": ") + std::strerror(errno));
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            *why = p.string() + " is a symbolic link";
            return false;
        }
        const bool wantFile = isTarget && !isFolder;
        if (wantFile ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) {
            *why = p.string() + (wantFile ? " is not a plain file" : " is not a folder");
            return false;
        }
        if (st.st_uid != 0 && st.st_uid != alsoOwner) {
            *why = p.string() + (alsoOwner == 0 ? " is not owned by the administrator" : " belongs to another user");
            return false;
        }
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // In a sticky folder only the owner of an entry (here the administrator) can move it.
        if (othersWrite && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))) {
            *why = p.string() + " can be written by others";
            return false;
        }
        if (p == top || p == p.root_path() || !p.has_relative_path()) return true;
        p = p.parent_path();
        isTarget = false;
    }
}
}  // namespace

bool isProtectedFromUsers(const std::string& systemPath, std::string* why, bool isFolder) {
    fs::path top = settings().systemRoot.empty() ? fs::path("/") : fs::path(settings().systemRoot).lexically_normal();
    if (!top.has_filename() && top.has_relative_path()) top = top.parent_path();  // "/root/" → "/root"
    return judgeChain(fs::path(mapSystemPath(systemPath)).lexically_normal(), top, isFolder, why);
}

bool isOutOfOtherUsersReach(const std::string& realPath, std::string* why) {
    return judgeChain(fs::path(realPath).lexically_normal(), fs::path("/"), false, why, ::getuid());
}

bool resolveToolOutOfUsersReach(const std::string& realPath, std::string* resolved, std::string* why) {
    constexpr int kMaximumLinks = 40;  // as the system allows
    std::deque<std::string> left;
    for (const auto& part : fs::path(realPath).relative_path()) left.push_back(part.string());
    fs::path at = "/";  // resolved so far: no link and no ".." in it
    int links = 0;
    while (!left.empty()) {
        const std::string part = left.front();
        left.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / part;
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0) {
            *why = next.string() + (errno == ENOENT ? " is missing" : std::string(": ") + std::strerror(errno));
            return false;
        }
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        // A link decides where the rest leads: only the administrator's, in a folder only
        // the administrator can change, and its target is judged on its own.
        if (st.st_uid != 0) {
            *why = next.string() + " is a symbolic link";
            return false;
        }
        if (!judgeChain(at, fs::path("/"), true, why)) return false;
        if (++links > kMaximumLinks) {
            *why = next.string() + ": too many links";
            return false;
        }
        std::error_code ec;
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) {
            *why = next.string() + ": " + ec.message();
            return false;
        }
        if (target.is_absolute()) at = "/";
        std::vector<std::string> parts;
        for (const auto& p : target.relative_path()) parts.push_back(p.string());
        left.insert(left.begin(), parts.begin(), parts.end());
    }
    if (!judgeChain(at, fs::path("/"), false, why)) return false;
    *resolved = at.string();
    return true;
}

}  // namespace platform
