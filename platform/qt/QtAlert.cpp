// Alerts as real modal dialogs. Tab reaches every button; which button Return and Escape
// answer is the platform's rule (Alert::answerForKey), not the message box's own guess.
#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "platform/Alert.h"
#include "platform/Application.h"

namespace platform {
namespace {

class AlertBox final : public QMessageBox {
public:
    explicit AlertBox(bool hasCancel) : hasCancel_(hasCancel) {}

protected:
    // The message box would take its only button for the cancel button: without a cancel
    // title Escape answers nothing.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && !hasCancel_) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    // The title bar's close answers nothing: the cancel button answers only to itself
    // and to Escape, as the alert of the product platform has no close button.
    void closeEvent(QCloseEvent* event) override {
        if (hasCancel_) {
            event->ignore();
            return;
        }
        QMessageBox::closeEvent(event);
    }

private:
    bool hasCancel_;
};

int runAlert(const Alert& alert) {
    const int cancel = alert.cancelButtonIndex();
    AlertBox box(cancel >= 0);
    // The application's name as its window shows it: the flow names its words, the platform none.
    if (const Window* window = Application::shared().mainWindow())
        box.setWindowTitle(QString::fromStdString(window->title()));
    box.setText(QString::fromStdString(alert.messageText()));
    if (!alert.informativeText().empty()) box.setInformativeText(QString::fromStdString(alert.informativeText()));
    std::vector<QPushButton*> buttons;
    for (const auto& title : alert.buttonTitles()) {
        QPushButton* b = box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole);
        b->setFocusPolicy(Qt::StrongFocus);  // Tab reaches it whatever the style says
        buttons.push_back(b);
    }
    if (buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Ok));
    const int byReturn = alert.answerForKey(Key::Return) - kAlertFirstButtonReturn;
    QPushButton* byDefault = buttons[static_cast<size_t>(std::clamp(byReturn, 0, int(buttons.size()) - 1))];
    // Return answers the default button even while another one has the focus (Space
    // answers the focused one).
    for (QPushButton* b : buttons) b->setAutoDefault(b == byDefault);
    box.setDefaultButton(byDefault);
    if (cancel >= 0) box.setEscapeButton(buttons[static_cast<size_t>(cancel)]);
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
