// The main window of the real interface, shown by the Qt backend in this process: its
// downloader view, what the window draws, and mouse events sent to it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <memory>

#include "platform/Application.h"
#include "platform/Window.h"
#include "tests/support/SandboxedTest.h"
#include "tests/view/QtTestSupport.h"
#include "view/CoreImageView.h"

namespace viewtest {

class WindowFixture : public testsupport::SandboxedTest {
protected:
    void SetUp() override {
        startQt();
        ASSERT_TRUE(platform::Application::shared().loadMainInterface());
        window = platform::Application::shared().mainWindow();
        window->makeKeyAndOrderFront();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == QString::fromUtf8("Lumidesk下载器") && w->isVisible()) widget = w;
        ASSERT_TRUE(widget);
        auto content = window->contentView();
        ASSERT_EQ(content->subviews().size(), 1u);
        core = std::dynamic_pointer_cast<CoreImageView>(content->subviews()[0]);
        ASSERT_TRUE(core);
    }

    // In device pixels: at a device pixel ratio of 2, twice the window's size in points.
    QImage frame() {
        QApplication::processEvents();  // the backend catches up with the model here
        return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }

    // The model's point (lower-left origin) in the widget.
    QPointF at(double x, double y) const { return QPointF(x, core->frame().size.height - y); }

    void send(QEvent::Type type, QPointF pos, ulong time) {
        Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, pos, widget->mapToGlobal(pos), Qt::LeftButton, held, Qt::NoModifier);
        e.setTimestamp(time);
        QApplication::sendEvent(widget, &e);
    }
    void click(QPointF pos, ulong time) {
        send(QEvent::MouseButtonPress, pos, time);
        send(QEvent::MouseButtonRelease, pos, time + 20);
    }

    void showDownloadScreen() {
        core->hideWelcomeScreen();
        core->setImage(CoreImageView::loadPicture("secondbackground").image);
        core->buildDownloadScreen();
    }

    platform::Window* window = nullptr;
    QWidget* widget = nullptr;
    std::shared_ptr<CoreImageView> core;
};

}  // namespace viewtest
