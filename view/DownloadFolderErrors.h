// What the status line says when the system refuses the download folder: the system's
// own text goes to the log, the user reads it in Chinese like every other text here.
#pragma once

#include <string>

enum class DownloadFolderStep { Create, Remove };

// "无法创建下载文件夹：权限不足" and the like, for an errno value.
std::string downloadFolderErrorText(DownloadFolderStep step, int code);
