// The administrator password dialog of the authorization services, as a real modal Qt
// dialog. The typed password leaves Qt's buffers as soon as it has been taken.
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/Authorization.h"
#include "platform/MainThread.h"

namespace platform::authorization {
namespace {

void wipe(QString& text) {
    text.fill(QChar(u'\0'));
    text.clear();
}

void wipe(QByteArray& bytes) {
    bytes.fill('\0');
    bytes.clear();
}

PasswordAnswer runDialog(const PasswordRequest& request) {
    QDialog dialog;
    dialog.setWindowTitle(QString::fromStdString(request.title));
    dialog.setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(&dialog);
    auto* message = new QLabel(QString::fromStdString(request.message));
    message->setWordWrap(true);
    layout->addWidget(message);
    if (request.previousAttemptFailed) {
        auto* notice = new QLabel(QStringLiteral("密码不正确，请重试。"));
        notice->setStyleSheet(QStringLiteral("color: #c0392b;"));
        layout->addWidget(notice);
    }
    layout->addWidget(new QLabel(QStringLiteral("密码：")));
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    field->setObjectName(QStringLiteral("password"));
    layout->addWidget(field);

    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(QStringLiteral("好"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.setMinimumWidth(360);
    field->setFocus();

    PasswordAnswer answer;
    if (dialog.exec() == QDialog::Accepted) {
        QString text = field->text();
        QByteArray utf8 = text.toUtf8();
        answer.cancelled = false;
        answer.password.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
        wipe(utf8);
        wipe(text);
    }
    field->clear();
    return answer;
}

}  // namespace

PasswordAnswer askForAdministratorPassword(const PasswordRequest& request) {
    PasswordAnswer answer;
    // Widgets live on the main thread; a worker waits there for the answer.
    performOnMainThread([&] { answer = runDialog(request); }, true);
    return answer;
}

}  // namespace platform::authorization
