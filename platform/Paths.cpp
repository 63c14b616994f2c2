/*
 * Finds the user's folders and moves a fixed set of system paths under the configured root,
 * leaving other paths as they are.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Settings.h"

namespace platform {

std::string homeDirectory() {
    // An empty HOME counts as unset; the user database comes next, then "/".
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::vector<std::string> documentDirectories() {
    // The product platform always has this folder; a fresh Linux home may not.
    std::string documents = homeDirectory() + "/Documents";
    // Only a folder created here gets its mode set; an existing one keeps its own.
    if (::mkdir(documents.c_str(), 0700) == 0) ::chmod(documents.c_str(), 0700);  // whatever the umask
    return {documents};
}

bool isSystemPath(const std::string& path) {
    static const char* const folders[] = {"/Applications", "/Library", "/Volumes", "/System"};
    static const char* const tools[] = {"/usr/sbin/installer",
                                        "/usr/sbin/kextstat",
                                        "/bin/rm",
                                        "/usr/bin/killall",
                                        "/bin/mkdir",
                                        "/bin/cp",
                                        "/bin/chmod",
                                        "/bin/mv"};
    for (const char* f : folders) {
        std::string prefix = f;
        // Comparing with the slash included lets "/Library/x" match but not "/LibraryOld".
        if (path == prefix || path.compare(0, prefix.size() + 1, prefix + "/") == 0) return true;
    }
    for (const char* t : tools)
        if (path == t) return true;
    return false;
}

std::string mapSystemPath(const std::string& path) {
    const std::string& root = settings().systemRoot;
    if (root.empty() || !isSystemPath(path)) return path;
    // Plain joining: root "/srv/mac" and "/Library/x" give "/srv/mac/Library/x".
    return root + path;
}

}  // namespace platform
