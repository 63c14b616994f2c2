/*
 * Checks the cover-install question, its flag file and the two failure guides by scripting the
 * dialog answers first, calling the view, and then reading what was shown, opened or written.
 * Answer 1000 stands for a dialog's first button and 1001 for its second. Cancelling the question
 * sets the view's answer to true and leaves an empty flag file in the data folder under the
 * sandbox's home; confirming sets it to false and does not touch the flag. Answers are used up in
 * the order they were scripted, so a test with several dialogs lists them in call order.
 */
#include <gtest/gtest.h>

#include "platform/Settings.h"
#include "platform/headless/Headless.h"
#include "tests/support/Sandbox.h"
#include "view/CoreImageView.h"

namespace {
// Members are built in declaration order, so the sandbox is there before the view is made and is
// removed after the view is released. Keep them in this order.
class CoverInstallTest : public ::testing::Test {
protected:
    // Runs once the members exist, so the view is already built when this thread becomes the main
    // one; the calls in the test bodies come later.
    void SetUp() override { platform::headless::becomeMainThread(); }
    std::string dataFolder() const { return sandbox.home() + "/Library/Application Support/LumideskData"; }
    std::string flag() const { return dataFolder() + "/CoverInstallFlag"; }
    testsupport::Sandbox sandbox;
    std::shared_ptr<CoreImageView> view = CoreImageView::initWithFrame(platform::makeRect(0, 0, 640, 400));
};
}  // namespace

TEST_F(CoverInstallTest, TheQuestionIsAskedWithItsTextsAndButtonsInOrder) {
    platform::headless::scriptAlertAnswers({1000});
    view->isCoverInstall();
    auto shown = platform::headless::alertsShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "安装向导");
    EXPECT_EQ(shown[0].informative, "是否保留已安装游戏和应用");
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"确定", "取消"}));
}

TEST_F(CoverInstallTest, CancelCreatesTheDataFolderAndAnEmptyFlagFile) {
    platform::headless::scriptAlertAnswers({1001});
    view->isCoverInstall();
    EXPECT_TRUE(view->coverInstallAnswer());
    ASSERT_TRUE(testsupport::Sandbox::exists(flag()));
    EXPECT_EQ(testsupport::Sandbox::readFile(flag()), "");
}

TEST_F(CoverInstallTest, CancelEmptiesAFlagFileWithContents) {
    // Contents are put there first, so that a cancel which merely found the file present and left
    // it alone would fail.
    testsupport::Sandbox::writeFile(flag(), "old contents");
    platform::headless::scriptAlertAnswers({1001});
    view->isCoverInstall();
    EXPECT_EQ(testsupport::Sandbox::readFile(flag()), "");
}

TEST_F(CoverInstallTest, OkAfterAnEarlierCancelLeavesTheFlagFile) {
    // The first call takes 1001 and makes the flag, the second takes 1000 and only turns the
    // answer back to false. A flag on disk therefore doesn't prove that the latest answer was a
    // cancel.
    platform::headless::scriptAlertAnswers({1001, 1000});
    view->isCoverInstall();
    view->isCoverInstall();
    EXPECT_FALSE(view->coverInstallAnswer());
    EXPECT_TRUE(testsupport::Sandbox::exists(flag()));
}

TEST_F(CoverInstallTest, AFileWhereTheDataFolderShouldBeIsReportedNowhereAndNothingBreaks) {
    // With a plain file at the folder's path the flag cannot be created below it; the call must
    // still return and leave that file's bytes alone.
    testsupport::Sandbox::writeFile(dataFolder(), "a plain file");
    platform::headless::scriptAlertAnswers({1001});
    view->isCoverInstall();
    EXPECT_EQ(testsupport::Sandbox::readFile(dataFolder()), "a plain file");
}

TEST_F(CoverInstallTest, RemoveCoverFileDeletesTheFlagOnly) {
    testsupport::Sandbox::writeFile(flag(), "");
    testsupport::Sandbox::writeFile(dataFolder() + "/other", "keep");
    view->removeCoverFile();
    EXPECT_FALSE(testsupport::Sandbox::exists(flag()));
    EXPECT_TRUE(testsupport::Sandbox::exists(dataFolder() + "/other"));
    // No check follows: the test passes as long as the call returns without throwing.
    view->removeCoverFile();  // nothing there: nothing happens
}

TEST_F(CoverInstallTest, TheGuidesOpenTheSecuritySettingsAndTheForumPage) {
    platform::headless::scriptAlertAnswers({1000, 1000});
    view->installFaildGuide();
    view->installFaildDueToSip();
    auto shown = platform::headless::alertsShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].message,
              "检测到您的电脑未能成功安装驱动程序，请前往系统偏好设置允许系统安装驱动程序。\n待设置完成后请点击重试。");
    EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"立即前往设置"});
    EXPECT_EQ(shown[1].message, "安装失败，检测到您的系统与驱动签名不兼容。点击“立即前往”查看解决方案。");
    EXPECT_EQ(shown[1].buttons, std::vector<std::string>{"立即前往"});
    auto opened = platform::headless::workspaceOpened();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].kind, "file");
    EXPECT_EQ(opened[0].target, "/System/Library/PreferencePanes/Security.prefPane");
    EXPECT_EQ(opened[1].kind, "url");
    // The host is taken from the settings, so the check holds for whichever forum host is
    // configured.
    EXPECT_EQ(opened[1].target, "https://" + platform::settings().forumHost + "/thread-593435-1-1.html");
}

// From the keyboard: Return answers each dialog's first button, Escape the question's
// "取消"; a guide has no cancel, so Escape leaves it open until Return answers it.
TEST_F(CoverInstallTest, EachDialogAnswersReturnAndEscapeAsItsButtonsSay) {
    using platform::headless::kAnswerByEscape;
    using platform::headless::kAnswerByReturn;
    // Return has to come before Escape: confirming doesn't delete a flag, so one left by an
    // earlier cancel would fail the check that none exists.
    platform::headless::scriptAlertAnswers({kAnswerByReturn});
    view->isCoverInstall();
    EXPECT_FALSE(view->coverInstallAnswer());
    EXPECT_FALSE(testsupport::Sandbox::exists(flag())) << "Return keeps the games";

    platform::headless::scriptAlertAnswers({kAnswerByEscape});
    view->isCoverInstall();
    EXPECT_TRUE(view->coverInstallAnswer());
    EXPECT_TRUE(testsupport::Sandbox::exists(flag())) << "Escape is the question's 取消";

    // Each guide uses up two answers, an Escape that leaves it open and the Return that closes it.
    platform::headless::scriptAlertAnswers({kAnswerByEscape, kAnswerByReturn, kAnswerByEscape, kAnswerByReturn});
    view->installFaildGuide();
    view->installFaildDueToSip();
    auto shown = platform::headless::alertsShown();
    // Two questions and two guides make four: an Escape that leaves a guide open adds no entry, so
    // the guides are at 2 and 3, with Return's 1000 as their answer.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[2].answer, 1000);
    EXPECT_EQ(shown[3].answer, 1000);
    auto opened = platform::headless::workspaceOpened();
    ASSERT_EQ(opened.size(), 2u) << "each guide opens its page once, on Return";
    EXPECT_EQ(opened[0].kind, "file");
    EXPECT_EQ(opened[1].kind, "url");
}
