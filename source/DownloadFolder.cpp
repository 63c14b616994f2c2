/*
 * Builds the paths by joining strings on each call; nothing here creates or checks the folder.
 */
#include "source/DownloadFolder.h"

#include "platform/Paths.h"

std::string downloadFolderPath() { return platform::homeDirectory() + "/Downloads/CVInst"; }

std::string temporaryFilePath() { return downloadFolderPath() + "/Lumidesk.tmp"; }

std::string packageFilePath() { return downloadFolderPath() + "/Lumidesk.pkg"; }
