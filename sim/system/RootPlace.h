// Where a simulated system root may be laid out. Its path may run through folders that
// every local user can write to (/var/tmp): whatever another user made there first, and
// any link, must be neither used nor followed, or the administrator's layout would land
// in that user's hands.
#pragma once

#include <sys/types.h>

#include <string>

namespace sim {

struct RootPlace {
    bool safe = false;
    std::string root;    // the path, absolute and without "." or ".." parts
    std::string part;    // when not safe: the part in the way
    std::string reason;  // ... and what is wrong with it ("is a symbolic link", ...)
};

// Goes down the path from "/" with lstat. Every part that is there must be a folder, not a
// link, owned by the administrator or by owner, that nobody else may write to; a sticky
// folder counts above the root itself, since only an entry's owner may move what is in
// it. With make, the parts that are missing are made (mode 0755), each by a mkdir that
// fails when something appeared there in the meantime. Nothing else is changed.
RootPlace claimRootPlace(const std::string& path, uid_t owner, bool make);

// Removes everything inside the folder at path (claimed above: no link on its way, nobody
// else can change it), folder by folder from open descriptors: no link inside is followed,
// and nothing renamed meanwhile leads the walk out of it. The folder itself stays. False
// with *why when something could not be removed.
bool emptyRootPlace(const std::string& path, std::string* why);

}  // namespace sim
