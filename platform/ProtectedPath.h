// Whether a file is out of reach of ordinary users: it and every folder above it are
// owned by the administrator and writable by nobody else. A folder anyone may write to
// counts only when it is sticky, since then only an entry's owner can move or replace it.
#pragma once

#include <string>

namespace platform {

// A system path (mapped into the system root; the check stops at the root, which stands
// for "/"), naming a plain file or, with isFolder, a folder. On false, *why says which part
// is exposed.
bool isProtectedFromUsers(const std::string& systemPath, std::string* why, bool isFolder = false);

// A real path (not mapped, no link in it) to a plain file that this user's own program may
// trust: it and every folder above it are the administrator's or this user's, and nobody
// else may change them (the same rule with this user beside the administrator).
bool isOutOfOtherUsersReach(const std::string& realPath, std::string* why);

// A real path (not mapped) to a plain file, resolved the way the system resolves it (each
// link of the administrator's, in a folder only the administrator can change, and ".."
// taken after the link before it), and the file it leads to judged the same way up to the
// real "/": what a tool run with administrator rights must be, since a user who can rename
// any folder on its way could put a program of their own in its place. *resolved is the
// path to run: the one judged, with no link or ".." left that could lead elsewhere later.
bool resolveToolOutOfUsersReach(const std::string& realPath, std::string* resolved, std::string* why);

}  // namespace platform
