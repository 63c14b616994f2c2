#include "platform/ProtectedPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/Paths.h"
#include "platform/Settings.h"

namespace platform {

bool isProtectedFromUsers(const std::string& systemPath, std::string* why, bool isFolder) {
    namespace fs = std::filesystem;
    fs::path top = settings().systemRoot.empty() ? fs::path("/") : fs::path(settings().systemRoot).lexically_normal();
    if (!top.has_filename() && top.has_relative_path()) top = top.parent_path();  // "/root/" → "/root"
    fs::path p = fs::path(mapSystemPath(systemPath)).lexically_normal();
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
        if (st.st_uid != 0) {
            *why = p.string() + " is not owned by the administrator";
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

}  // namespace platform
