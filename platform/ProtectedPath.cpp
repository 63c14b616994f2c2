#include "platform/ProtectedPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/Paths.h"
#include "platform/Settings.h"

namespace platform {

namespace {
namespace fs = std::filesystem;

// From path up to top (or "/"): each part the administrator's, no part others may write
// to unless it is a sticky folder, and no link (or, with adminLinks, only links of the
// administrator: a link's target is judged on its own).
bool judgeChain(fs::path p, const fs::path& top, bool isFolder, std::string* why, bool adminLinks = false) {
    bool isTarget = true;
    for (;;) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) {
            *why = p.string() + (errno == ENOENT ? " is missing" : std::string(": ") + std::strerror(errno));
            return false;
        }
        const bool link = S_ISLNK(st.st_mode);
        if (link && !(adminLinks && st.st_uid == 0)) {
            *why = p.string() + " is a symbolic link";
            return false;
        }
        const bool wantFile = isTarget && !isFolder;
        if (!link && (wantFile ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode))) {
            *why = p.string() + (wantFile ? " is not a plain file" : " is not a folder");
            return false;
        }
        if (st.st_uid != 0) {
            *why = p.string() + " is not owned by the administrator";
            return false;
        }
        const bool othersWrite = !link && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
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

bool isOutOfUsersReach(const std::string& realPath, std::string* why) {
    // The path as written (its links are the administrator's) and the file it leads to.
    const fs::path written = fs::path(realPath).lexically_normal();
    if (!judgeChain(written, fs::path("/"), false, why, true)) return false;
    std::error_code ec;
    const fs::path target = fs::canonical(written, ec);
    if (ec) {
        *why = written.string() + ": " + ec.message();
        return false;
    }
    return judgeChain(target, fs::path("/"), false, why);
}

}  // namespace platform
