// The password dialog of the Qt backend, driven by key events as the keyboard sends them:
// the words it is given, what it hands back, and that it keeps no line edit whose buffers
// it could not wipe.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

#include "platform/Authorization.h"
#include "tests/support/CaseName.h"
#include "tests/view/QtTestSupport.h"

namespace {

using platform::authorization::PasswordAnswer;
using platform::authorization::PasswordRequest;

// Both parts of a key event: the code for keys that act, and the text for characters that are
// typed.
struct Key {
    int key;
    QString text;
};

struct PromptCase {
    const char* name;
    std::vector<Key> keys;
    bool cancelled;
    std::string password;
};
// Found by the test framework through the argument's type; a failing case is then shown by its
// name and not as raw bytes.
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

// Code 0 leaves the character to the text alone, so any character works without a key of its own.
// It must fit one UTF-16 unit.
Key typed(char16_t c) { return {0, QString(QChar(c))}; }

class PasswordDialogWindow : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PasswordDialogWindow, HandsBackWhatWasTypedOrNothing) {
    viewtest::startQt();
    const PromptCase& c = GetParam();
    // Both start at the failing value, so a handler that found no dialog cannot let the test pass.
    bool lineEdits = true, found = false;
    QStringList shown;  // the window title, every label and button text
    // Queued before the call that blocks, it runs once the dialog's event loop is turning.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        shown << dialog->windowTitle();
        for (auto* label : dialog->findChildren<QLabel*>()) shown << label->text();
        for (auto* button : dialog->findChildren<QAbstractButton*>()) shown << button->text();
        auto* field = dialog->findChild<QWidget*>(QStringLiteral("password"));
        lineEdits = !dialog->findChildren<QLineEdit*>().empty();
        found = field != nullptr;
        if (!field) return;
        // Each case's last key closes the dialog, which lets the call below return.
        for (const Key& k : c.keys) {
            QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier, k.text);
            QApplication::sendEvent(field, &press);
        }
    });
    PasswordRequest request;
    request.words = {"标题", "需要管理员权限", "密码错了", "密码在此", "行", "不行"};
    // Makes the dialog show the third word, which is looked for below.
    request.previousAttemptFailed = true;
    const PasswordAnswer answer = platform::authorization::askForAdministratorPassword(request);
    for (const char* word : {"标题", "需要管理员权限", "密码错了", "密码在此", "行", "不行"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(word))) << word << " is not in the dialog";

    EXPECT_TRUE(found) << "no password field";
    EXPECT_FALSE(lineEdits) << "a line edit keeps copies of the text that cannot be wiped";
    EXPECT_EQ(answer.cancelled, c.cancelled);
    // Built from pointer and length, so no terminating zero is assumed.
    EXPECT_EQ(std::string(answer.password.data(), answer.password.size()), c.password);
}

// In the wide case 密 is three bytes in UTF-8, and Backspace must remove them all: p, the two bytes
// of ä, then 5. The expected literal is split because the 5 would otherwise be read as part of the
// hex escape.
INSTANTIATE_TEST_SUITE_P(
    Keys, PasswordDialogWindow,
    ::testing::Values(
        PromptCase{"TypedThenReturn", {typed(u's'), typed(u'3'), typed(u'c'), {Qt::Key_Return, "\r"}}, false, "s3c"},
        PromptCase{
            "BackspaceErasesOneCharacterEvenAWideOne",
            {typed(u'p'), typed(u'ä'), typed(u'密'), {Qt::Key_Backspace, "\b"}, typed(u'5'), {Qt::Key_Enter, "\r"}},
            false,
            "p\xc3\xa4"
            "5"},
        PromptCase{"EscapeCancelsAndHandsBackNothing", {typed(u'x'), {Qt::Key_Escape, "\x1b"}}, true, ""}),
    testsupport::caseName);

}  // namespace
