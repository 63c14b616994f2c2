// The status line's texts, as the tests expect to read them.
#pragma once

namespace testsupport::texts {

inline constexpr const char* kChecking = "正在检测网络";
inline constexpr const char* kDownloading = "正在下载Lumidesk";
inline constexpr const char* kStopped = "已停止下载";
inline constexpr const char* kNetworkFailure = "网络异常，请稍后重试";
inline constexpr const char* kFinished = "已完成下载";
inline constexpr const char* kProbeFailed = "下载失败，请直接双击镜像中的APP开始下载";
inline constexpr const char* kNoFile = "文件不存在，请前往下载新版本Lumidesk下载器";
inline constexpr const char* kNoTemporaryFile = "无法创建临时文件";
inline constexpr const char* kRightsRefused = "获取权限失败，请重试";
inline constexpr const char* kInstallFailed = "安装Lumidesk失败，请尝试重新下载安装!";

}  // namespace testsupport::texts
