#include "view/DownloadFolderErrors.h"

#include <cerrno>

namespace {
const char* reason(int code) {
    switch (code) {
        case EACCES:
        case EPERM: return "权限不足";
        case ENOTDIR: return "路径中有不是文件夹的项目";
        case EROFS: return "磁盘是只读的";
        case ENOSPC:
        case EDQUOT: return "磁盘空间不足";
        case EEXIST: return "已有同名文件";
        case ENOENT: return "路径不存在";
        case ENAMETOOLONG: return "路径太长";
        case ELOOP: return "路径中的链接太多";
        case EBUSY: return "文件夹正被使用";
        case EIO: return "磁盘读写出错";
        default: return nullptr;
    }
}
}  // namespace

std::string downloadFolderErrorText(DownloadFolderStep step, int code) {
    std::string text = step == DownloadFolderStep::Create ? "无法创建下载文件夹：" : "无法删除下载文件夹：";
    const char* why = reason(code);
    return text + (why ? why : "系统错误（" + std::to_string(code) + "）");
}
