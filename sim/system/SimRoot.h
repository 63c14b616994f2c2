// What the simulated system's tools share: where a system path lies inside a root, the
// checks that keep a tool inside its root, and reading and writing its files.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// "/Applications/x" → "<root>/Applications/x" for the platform's system paths; other
// paths unchanged.
std::string inRoot(const std::string& root, const std::string& path);

// True when path (already mapped) lies strictly inside root, with every existing
// folder on the way resolved (a link that leads out of the root does not count). The
// last component itself is not resolved: a link there is the link, not its target.
bool liesInsideRoot(const std::string& root, const std::string& path);

// For the tools whose wrapper passes "--root <root>" first: the root, with *next moved past
// it (empty and unmoved when the arguments do not start so).
std::string takeLeadingRoot(int argc, char** argv, int* next);

// The folder of the running program (where the other sim programs lie too).
std::string programFolder();

// "Library/Extensions/VBoxDrv.kext": the simulated driver's bundle, below a root.
extern const char* const kDriverBundle;
extern const char* const kDriverIdentifier;  // "com.corvane.emu.kext.VBoxDrv"
// Below a root: the folder of loaded-driver markers, one file per bundle identifier.
extern const char* const kLoadedDriversFolder;
// Below a root: the machine's own driver policy (yes, no or fails), if it has one.
extern const char* const kDriverPolicyFile;

std::string readFile(const std::string& path, bool* ok = nullptr);
bool writeFile(const std::string& path, const std::string& contents, unsigned mode = 0644);
// The same with length bytes of the file open at from, starting at offset.
bool copyToFile(const std::string& path, int from, std::uint64_t offset, std::uint64_t length, unsigned mode = 0644);
// Single-quoted for sh, safe for any text.
std::string shellQuoted(const std::string& text);

}  // namespace sim
