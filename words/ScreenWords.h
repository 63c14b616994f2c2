// Every word the downloader shows: the window's title, the status line's texts, the
// button names by which the flow finds its buttons, the labels that assistive technology
// reads, and the dialogs' texts. One constant each; the flow uses these, never a copy.
// A leaf that includes nothing: the view and the installation both take their words here.
#pragma once

namespace words {

inline constexpr const char* kWindowTitle = "Lumidesk下载器";

// --- the status line ---
inline constexpr const char* kChecking = "正在检测网络";
inline constexpr const char* kDownloading = "正在下载Lumidesk";
inline constexpr const char* kStopped = "已停止下载";
inline constexpr const char* kNetworkFailure = "网络异常，请稍后重试";
inline constexpr const char* kNoFile = "文件不存在，请前往下载新版本Lumidesk下载器";
inline constexpr const char* kProbeFailed = "下载失败，请直接双击镜像中的APP开始下载";
inline constexpr const char* kNoTemporaryFile = "无法创建临时文件";
inline constexpr const char* kFinished = "已完成下载";
inline constexpr const char* kRightsRefused = "获取权限失败，请重试";
inline constexpr const char* kUninstalling = "正在卸载Lumidesk";
inline constexpr const char* kInstalling = "正在安装Lumidesk";
inline constexpr const char* kToolFailed = "安装Lumidesk失败了，请联系反馈群或者重新尝试进行安装";
inline constexpr const char* kInstallFailed = "安装Lumidesk失败，请尝试重新下载安装!";
inline constexpr const char* kQueryingDriver = "正在查询vbox驱动状态";
inline constexpr const char* kInstallingDriver = "正在安装vbox驱动";
inline constexpr const char* kDriverFailed = "安装vbox驱动失败，请重试";
inline constexpr const char* kSeeForum = "安装Lumidesk失败，请前往论坛查看安装教程";
inline constexpr const char* kStartingProduct = "正在启动Lumidesk";
inline constexpr const char* kProductDidNotStart = "启动Lumidesk失败";
inline constexpr const char* kClosesAfterInstallation = "正在安装，完成后自动关闭";

// The download folder refused: the step, then the reason (or the system's code).
inline constexpr const char* kFolderNotCreated = "无法创建下载文件夹：";
inline constexpr const char* kFolderNotRemoved = "无法删除下载文件夹：";
inline constexpr const char* kNoPermission = "权限不足";
inline constexpr const char* kNotAFolderOnThePath = "路径中有不是文件夹的项目";
inline constexpr const char* kReadOnlyDisk = "磁盘是只读的";
inline constexpr const char* kDiskFull = "磁盘空间不足";  // also the status line of a write to a full disk
inline constexpr const char* kNameTaken = "已有同名文件";
inline constexpr const char* kNoSuchPath = "路径不存在";
inline constexpr const char* kPathTooLong = "路径太长";
inline constexpr const char* kTooManyLinks = "路径中的链接太多";
inline constexpr const char* kFolderBusy = "文件夹正被使用";
inline constexpr const char* kDiskError = "磁盘读写出错";
inline constexpr const char* kSystemErrorBefore = "系统错误（";  // then the code
inline constexpr const char* kSystemErrorAfter = "）";

// --- the speed label's first text ---
inline constexpr const char* kNoSpeedYet = "0 KB/s";
inline constexpr const char* kSpeedFormat = "%d KB/s";  // kilobytes of 1024 bytes a second

// --- button names ---
inline constexpr const char* kStartButton = "start_button";
inline constexpr const char* kAgreementCheckBox = "checkbox";
inline constexpr const char* kStopButton = "stop_button";
inline constexpr const char* kContinueButton = "continue_button";
inline constexpr const char* kContinueInstallButton = "continueInsTall_button";
inline constexpr const char* kRetryDownloadButton = "retryDownload_button";

// --- labels for assistive technology (and the check box's text) ---
inline constexpr const char* kStartLabel = "开始安装";
inline constexpr const char* kAgreementLabel = "同意许可协议";
inline constexpr const char* kStopLabel = "停止";
inline constexpr const char* kContinueLabel = "继续";
inline constexpr const char* kContinueInstallLabel = "继续安装";
inline constexpr const char* kRetryDownloadLabel = "重新下载";
inline constexpr const char* kProgressLabel = "下载进度";
inline constexpr const char* kSpeedLabel = "下载速度";
inline constexpr const char* kStatusLabel = "状态";

// --- dialogs ---
inline constexpr const char* kCoverInstallTitle = "安装向导";
inline constexpr const char* kCoverInstallQuestion = "是否保留已安装游戏和应用";
inline constexpr const char* kCoverInstallKeep = "确定";
inline constexpr const char* kCoverInstallDoNotKeep = "取消";
inline constexpr const char* kPermissionGuide =
    "检测到您的电脑未能成功安装驱动程序，请前往系统偏好设置允许系统安装驱动程序。\n待设置完成后请点击重试。";
inline constexpr const char* kPermissionGuideButton = "立即前往设置";
inline constexpr const char* kSignatureGuide = "安装失败，检测到您的系统与驱动签名不兼容。点击“立即前往”查看解决方案。";
inline constexpr const char* kSignatureGuideButton = "立即前往";
// The platform's password dialog, which says what it is given (its title is kWindowTitle).
inline constexpr const char* kPasswordMessage = "Lumidesk下载器 需要管理员权限。请输入密码以允许此操作。";
inline constexpr const char* kPasswordWrong = "密码不正确，请重试。";
inline constexpr const char* kPasswordLabel = "密码：";
inline constexpr const char* kPasswordOk = "好";
inline constexpr const char* kPasswordCancel = "取消";

}  // namespace words
