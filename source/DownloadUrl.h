// The package address: the download base address followed by the package name in the
// channel file.
#pragma once

#include <string>

// Any thread. The channel file beside the bundle, else the one on the disk image; empty
// when none can be read, when it is too long to hold a name, or when it is not UTF-8 text.
std::string packageAddress();
