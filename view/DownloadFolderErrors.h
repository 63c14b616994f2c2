// What the status line says when the system refuses the download folder: the system's
// own text goes to the log, the user reads it in Chinese like every other text here.
#pragma once

#include <cstdint>
#include <string>

enum class DownloadFolderStep { Create, Remove };

// "无法创建下载文件夹：权限不足" and the like, for an errno value.
std::string downloadFolderErrorText(DownloadFolderStep step, int code);

// The status line of a failed transfer: the disk's fault when a write to the download
// file failed for one (full, read-only, an I/O error), else the network's.
const char* transferFailureText(int64_t writeError);
