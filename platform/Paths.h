// Where things are: the user's folders and the product platform's system locations.
#pragma once

#include <string>
#include <vector>

namespace platform {

std::string homeDirectory();                     // NSHomeDirectory
std::vector<std::string> documentDirectories();  // user domain, tilde expanded

// The product platform's fixed system paths ("/Applications/...", "/Library/...",
// "/Volumes/...", "/System/...", "/usr/sbin/installer", "/usr/sbin/kextstat", "/bin/rm",
// "/usr/bin/killall") live under the system root setting; every other path is unchanged.
std::string mapSystemPath(const std::string& path);
bool isSystemPath(const std::string& path);

}  // namespace platform
