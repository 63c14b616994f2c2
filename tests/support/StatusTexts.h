// The status line's texts, as the tests expect to read them: written out here, never
// taken from the product, so that a wrong letter in either fails.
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
inline constexpr const char* kUninstalling = "正在卸载Lumidesk";
inline constexpr const char* kToolFailed = "安装Lumidesk失败了，请联系反馈群或者重新尝试进行安装";
inline constexpr const char* kDriverFailed = "安装vbox驱动失败，请重试";
inline constexpr const char* kSeeForum = "安装Lumidesk失败，请前往论坛查看安装教程";
inline constexpr const char* kProductDidNotStart = "启动Lumidesk失败";

}  // namespace testsupport::texts
