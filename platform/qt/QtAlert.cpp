// Alerts as real modal dialogs.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "platform/Alert.h"

namespace platform {
namespace {

int runAlert(const Alert& alert) {
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Lumidesk下载器"));
    box.setText(QString::fromStdString(alert.messageText()));
    if (!alert.informativeText().empty()) box.setInformativeText(QString::fromStdString(alert.informativeText()));
    std::vector<QPushButton*> buttons;
    for (const auto& title : alert.buttonTitles())
        buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    if (buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(buttons.front());
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return kAlertFirstButtonReturn + static_cast<int>(i);
    return 0;  // ended without an answer
}

const bool installed = [] {
    setAlertRunner(runAlert);
    return true;
}();

}  // namespace
}  // namespace platform
