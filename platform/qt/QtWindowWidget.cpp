#include "platform/qt/QtWindowWidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QShortcut>

#include "platform/Application.h"
#include "platform/Window.h"

namespace platform {

QtWindowWidget::QtWindowWidget(Window& window) : window_(window) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The application menu's quit: the platform's terminate, nothing of the flow.
    auto* quit = new QShortcut(QKeySequence::Quit, this);
    QObject::connect(quit, &QShortcut::activated, [] { Application::shared().terminate(); });
}

void QtWindowWidget::syncFromModel() {
    setWindowTitle(QString::fromStdString(window_.title()));
    if (auto content = window_.contentView()) {
        auto size = content->frame().size;
        setFixedSize(static_cast<int>(size.width), static_cast<int>(size.height));
    }
}

void QtWindowWidget::hideFromModel() {
    closingFromModel_ = true;
    close();
    closingFromModel_ = false;
}

void QtWindowWidget::closeEvent(QCloseEvent* event) {
    if (closingFromModel_) {
        event->accept();
        return;
    }
    // The close button: the model decides (it asks its delegate) and hides us if so.
    event->ignore();
    window_.performClose();
}

}  // namespace platform
