// Every word the downloader shows, written out here letter for letter: a wrong letter in
// words/ScreenWords.h fails, and so does a word added there without a row here. The
// password dialog says the words the flow gives it.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/Authorization.h"
#include "platform/Geometry.h"
#include "platform/headless/Headless.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "tests/support/Sandbox.h"
#include "view/CoreImageView.h"
#include "words/ScreenWords.h"

namespace {

// One row of the table. The name serves twice: it labels a failed comparison, and it is the key
// that the second test looks up for each declaration found in the header's text.
struct Word {
    const char* name;
    const char* used;      // what the program uses
    const char* expected;  // what it must be
};
// Takes the name once and uses it both as text and as words::name, so a row cannot report one
// constant while reading another. A row for a constant that does not exist fails to compile.
#define WORD(name, text) \
    Word { #name, words::name, text }

// The order of rows is free, but the names must differ, because the second test gathers them in a
// set. Texts may repeat: kCoverInstallDoNotKeep and kPasswordCancel are both "取消".
const Word kWords[] = {
    WORD(kWindowTitle, "Lumidesk下载器"),
    WORD(kChecking, "正在检测网络"),
    WORD(kDownloading, "正在下载Lumidesk"),
    WORD(kStopped, "已停止下载"),
    WORD(kNetworkFailure, "网络异常，请稍后重试"),
    WORD(kNoFile, "文件不存在，请前往下载新版本Lumidesk下载器"),
    WORD(kProbeFailed, "下载失败，请直接双击镜像中的APP开始下载"),
    WORD(kNoTemporaryFile, "无法创建临时文件"),
    WORD(kFinished, "已完成下载"),
    WORD(kRightsRefused, "获取权限失败，请重试"),
    WORD(kUninstalling, "正在卸载Lumidesk"),
    WORD(kInstalling, "正在安装Lumidesk"),
    WORD(kToolFailed, "安装Lumidesk失败了，请联系反馈群或者重新尝试进行安装"),
    WORD(kInstallFailed, "安装Lumidesk失败，请尝试重新下载安装!"),
    WORD(kQueryingDriver, "正在查询vbox驱动状态"),
    WORD(kInstallingDriver, "正在安装vbox驱动"),
    WORD(kDriverFailed, "安装vbox驱动失败，请重试"),
    WORD(kSeeForum, "安装Lumidesk失败，请前往论坛查看安装教程"),
    WORD(kStartingProduct, "正在启动Lumidesk"),
    WORD(kProductDidNotStart, "启动Lumidesk失败"),
    WORD(kClosesAfterInstallation, "正在安装，完成后自动关闭"),
    WORD(kFolderNotCreated, "无法创建下载文件夹："),
    WORD(kFolderNotRemoved, "无法删除下载文件夹："),
    WORD(kNoPermission, "权限不足"),
    WORD(kNotAFolderOnThePath, "路径中有不是文件夹的项目"),
    WORD(kReadOnlyDisk, "磁盘是只读的"),
    WORD(kDiskFull, "磁盘空间不足"),
    WORD(kNameTaken, "已有同名文件"),
    WORD(kNoSuchPath, "路径不存在"),
    WORD(kPathTooLong, "路径太长"),
    WORD(kTooManyLinks, "路径中的链接太多"),
    WORD(kFolderBusy, "文件夹正被使用"),
    WORD(kDiskError, "磁盘读写出错"),
    WORD(kSystemErrorBefore, "系统错误（"),
    WORD(kSystemErrorAfter, "）"),
    WORD(kNoSpeedYet, "0 KB/s"),
    WORD(kSpeedFormat, "%d KB/s"),
    WORD(kStartButton, "start_button"),
    WORD(kAgreementCheckBox, "checkbox"),
    WORD(kStopButton, "stop_button"),
    WORD(kContinueButton, "continue_button"),
    WORD(kContinueInstallButton, "continueInsTall_button"),
    WORD(kRetryDownloadButton, "retryDownload_button"),
    WORD(kStartLabel, "开始安装"),
    WORD(kAgreementLabel, "同意许可协议"),
    WORD(kStopLabel, "停止"),
    WORD(kContinueLabel, "继续"),
    WORD(kContinueInstallLabel, "继续安装"),
    WORD(kRetryDownloadLabel, "重新下载"),
    WORD(kProgressLabel, "下载进度"),
    WORD(kSpeedLabel, "下载速度"),
    WORD(kStatusLabel, "状态"),
    WORD(kCoverInstallTitle, "安装向导"),
    WORD(kCoverInstallQuestion, "是否保留已安装游戏和应用"),
    WORD(kCoverInstallKeep, "确定"),
    WORD(kCoverInstallDoNotKeep, "取消"),
    WORD(kPermissionGuide,
         "检测到您的电脑未能成功安装驱动程序，请前往系统偏好设置允许系统安装驱动程序。\n待设置完成后请点击重试。"),
    WORD(kPermissionGuideButton, "立即前往设置"),
    WORD(kSignatureGuide, "安装失败，检测到您的系统与驱动签名不兼容。点击“立即前往”查看解决方案。"),
    WORD(kSignatureGuideButton, "立即前往"),
    WORD(kPasswordMessage, "Lumidesk下载器 需要管理员权限。请输入密码以允许此操作。"),
    WORD(kPasswordWrong, "密码不正确，请重试。"),
    WORD(kPasswordLabel, "密码："),
    WORD(kPasswordOk, "好"),
    WORD(kPasswordCancel, "取消"),
};
#undef WORD

}  // namespace

TEST(ScreenWordsTest, EveryWordIsWrittenAsItMustBe) {
    for (const Word& w : kWords) EXPECT_STREQ(w.used, w.expected) << w.name;
}

// Compares the header's source text with the table in both directions, since the compiler can
// reject a row without a constant but not a constant without a row.
TEST(ScreenWordsTest, EveryWordOfTheHeaderHasItsRowHere) {
    const std::string header = testsupport::Sandbox::readFile(LUMIDESK_SOURCE_DIR "/words/ScreenWords.h");
    // Stops when nothing was read: the loop below would have no declarations to check, and only
    // the count at the end would fail.
    ASSERT_FALSE(header.empty());
    std::set<std::string> rows;
    for (const Word& w : kWords) rows.insert(w.name);
    // Group 1 is the name, so "inline constexpr const char* kStopped =" yields kStopped. The match
    // depends on this exact spelling and spacing; a constant declared in another form is not
    // counted.
    const std::regex declaration(R"(inline constexpr const char\* (k\w+) =)");
    size_t declared = 0;
    for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it, ++declared)
        EXPECT_EQ(rows.count((*it)[1].str()), 1u) << (*it)[1].str() << " has no row in this test";
    // The loop has shown that each declared name has a row. Equal counts then mean that no row is
    // left over, as 61 rows against 60 declarations would show.
    EXPECT_EQ(declared, rows.size()) << "a row names no word of the header";
}

// The flow's words reach the password dialog, all six of them.
TEST(ScreenWordsTest, ThePasswordDialogSaysTheFlowsWords) {
    testsupport::Sandbox sandbox;
    platform::headless::becomeMainThread();
    platform::headless::resetAuthorizationScript();
    platform::headless::pretendRunningAsRoot(false);
    // A single scripted cancel is enough: the test looks only at the words of the request, not at
    // what follows a granted right.
    platform::headless::scriptPasswordAnswers({platform::headless::ScriptedPasswordAnswer::cancelled()});
    auto view = CoreImageView::initWithFrame(platform::makeRect(0, 0, 640, 400));
    view->buildDownloadScreen();

    view->downloadFinished();

    // Held by value, so the reset on the next line cannot empty it. The reset comes before the
    // assertions because a failed ASSERT returns at once and would leave the script in place for
    // later tests.
    const auto requests = platform::headless::passwordRequests();
    platform::headless::resetAuthorizationScript();
    ASSERT_EQ(requests.size(), 1u);
    const platform::authorization::PasswordDialogWords& w = requests[0].words;
    // Both sides are vectors of strings, so the texts are compared by content and each must stand
    // in its own role; swapping the two button words would fail.
    EXPECT_EQ(
        (std::vector<std::string>{w.title, w.message, w.wrongPassword, w.passwordLabel, w.okButton, w.cancelButton}),
        (std::vector<std::string>{"Lumidesk下载器", "Lumidesk下载器 需要管理员权限。请输入密码以允许此操作。",
                                  "密码不正确，请重试。", "密码：", "好", "取消"}));
}
