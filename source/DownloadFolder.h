// Where the package lands in the user's home: the download folder, the temporary file the
// transfer appends to, and the package file the installation renames it to. Any thread.
#pragma once

#include <string>

// "%@/Downloads/CVInst", the placeholder being the home folder.
std::string downloadFolderPath();
// "Lumidesk.tmp" in the download folder.
std::string temporaryFilePath();
// "Lumidesk.pkg" in the download folder.
std::string packageFilePath();
