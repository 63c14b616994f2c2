// The welcome and download screens drawn by the Qt backend (offscreen), with the real
// pictures: pixels at known frames, mouse routing through the model, and what
// assistive technology is told.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStyleHints>

#include "platform/ProgressIndicator.h"
#include "platform/TextField.h"
#include "tests/support/OutputCapture.h"
#include "tests/view/QtTestSupport.h"
#include "tests/view/WindowFixture.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"

using viewtest::bundlePicture;
using viewtest::near;

namespace {

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

using RenderTest = viewtest::WindowFixture;

TEST_F(RenderTest, WelcomeScreenShowsBackgroundAndStartButton) {
    QImage shot = frame();
    shot.save(QString::fromStdString(viewtest::artifactPath("welcome-offscreen.png")));
    QImage background = bundlePicture("firstbackground");
    QImage start = bundlePicture("start_normal");
    ASSERT_EQ(shot.size(), background.size()) << "the window takes the background's size";

    for (QPoint p : {QPoint(5, 5), QPoint(600, 380), QPoint(30, 375)})  // the check box is hidden
        EXPECT_TRUE(near(shot.pixelColor(p), background.pixelColor(p))) << p.x() << "," << p.y();

    auto* button = core->firstButtonNamed("start_button");
    platform::Rect f = button->frame();
    QPoint topLeft(int(f.origin.x), int(core->frame().size.height - f.origin.y - f.size.height));
    for (QPoint inButton :
         {QPoint(start.width() / 4, start.height() / 2), QPoint(start.width() / 2, start.height() / 3)})
        EXPECT_TRUE(near(shot.pixelColor(topLeft + inButton), start.pixelColor(inButton)));
}

TEST_F(RenderTest, DownloadScreenShowsBarStopButtonAndStatus) {
    showDownloadScreen();
    core->progressIndicator()->setDoubleValue(50);
    QImage shot = frame();
    shot.save(QString::fromStdString(viewtest::artifactPath("download-offscreen.png")));
    QImage second = bundlePicture("secondbackground");
    QImage stop = bundlePicture("stop_normal");
    const double H = core->frame().size.height;

    // The start button is gone; its place shows the second background.
    EXPECT_TRUE(near(shot.pixelColor(320, 190), second.pixelColor(320, 190)));

    platform::Rect s = core->firstButtonNamed("stop_button")->frame();
    QPoint stopTopLeft(int(s.origin.x), int(H - s.origin.y - s.size.height));
    QPoint inStop(14, stop.height() / 2);
    EXPECT_TRUE(near(shot.pixelColor(stopTopLeft + inStop), stop.pixelColor(inStop)));

    // The bar is half filled: blue up to the middle, the plain track after it.
    platform::Rect p = core->progressIndicator()->frame();
    int barY = int(H - p.origin.y - p.size.height / 2);
    QColor filled = shot.pixelColor(int(p.origin.x + p.size.width * 0.25), barY);
    QColor track = shot.pixelColor(int(p.origin.x + p.size.width * 0.75), barY);
    EXPECT_GT(filled.blue(), 230);
    EXPECT_GT(filled.green(), 110);
    EXPECT_LT(track.blue(), 200);
    EXPECT_FALSE(near(track, second.pixelColor(int(p.origin.x + p.size.width * 0.75), barY), 6))
        << "the track is drawn over the background";

    // White text in the status line's frame.
    platform::Rect t = core->statusField()->frame();
    int white = 0;
    for (int y = int(H - t.origin.y - t.size.height); y < int(H - t.origin.y); ++y)
        for (int x = int(t.origin.x); x < int(t.origin.x + 100); ++x)
            if (QColor c = shot.pixelColor(x, y); c.red() > 200 && c.green() > 200 && c.blue() > 200) ++white;
    EXPECT_GT(white, 15);
}

TEST_F(RenderTest, ModelChangesReachTheWindow) {
    showDownloadScreen();
    frame();
    core->statusField()->setStringValue("已停止下载");
    core->progressIndicator()->setDoubleValue(73);
    core->firstButtonNamed("stop_button")->setHidden(true);
    frame();
    QProgressBar* bar = widget->findChild<QProgressBar*>();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->value(), 73);
    bool found = false;
    for (QLabel* l : widget->findChildren<QLabel*>())
        if (l->text() == QString::fromUtf8("已停止下载")) found = l->isVisible();
    EXPECT_TRUE(found);
}

TEST_F(RenderTest, ClicksAreRoutedThroughTheModelsHitTesting) {
    auto* start = core->firstButtonNamed("start_button");
    // Unticked, the start button's operation refuses to go on: the welcome screen stays
    // under the pointer for every click below.
    auto* box = dynamic_cast<ImageButtonView*>(core->subviews()[2].get());
    ASSERT_TRUE(box);
    box->setImage(box->deepImage());
    platform::Rect f = start->frame();
    QPointF onStart = at(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2);
    {
        testsupport::OutputCapture capture(STDERR_FILENO);
        send(QEvent::MouseButtonPress, onStart, 1000);
        EXPECT_EQ(start->image(), start->deepImage()) << "held down";
        send(QEvent::MouseButtonRelease, onStart, 1050);
        EXPECT_EQ(start->image(), start->normalImage());
        // A double click: the second press counts 2 and is neither logged nor shown pressed.
        send(QEvent::MouseButtonPress, onStart, 1150);
        EXPECT_EQ(start->image(), start->normalImage());
        send(QEvent::MouseButtonRelease, onStart, 1200);
        // Later than the double-click interval: a new single click.
        click(onStart, 1200 + ulong(QGuiApplication::styleHints()->mouseDoubleClickInterval()) + 100);
        std::string log = capture.text();
        EXPECT_EQ(occurrences(log, "start_button has been clicked"), 2u);
        EXPECT_GE(occurrences(log, "CoreImageView hitTest"), 3u);
        EXPECT_FALSE(start->isHidden());
    }

    // The hidden check box is never hit.
    box->setImage(box->normalImage());
    QPointF onBox = at(box->frame().origin.x + 4, box->frame().origin.y + 4);
    click(onBox, 10000);
    EXPECT_TRUE(box->getStatus());

    // Shown, it toggles and greys the start button; a release elsewhere still counts.
    box->setHidden(false);
    frame();
    click(onBox, 20000);
    EXPECT_FALSE(box->getStatus());
    EXPECT_EQ(start->image(), start->grayImage());
    send(QEvent::MouseButtonPress, onBox, 30000);
    send(QEvent::MouseButtonRelease, at(600, 380), 30050);
    EXPECT_TRUE(box->getStatus());
    EXPECT_EQ(start->image(), start->normalImage());
}

TEST_F(RenderTest, AssistiveTechnologyHearsNamesValueAndStatus) {
    showDownloadScreen();
    core->progressIndicator()->setDoubleValue(42);
    frame();

    QProgressBar* bar = widget->findChild<QProgressBar*>();
    ASSERT_TRUE(bar);
    QAccessibleInterface* barAccess = QAccessible::queryAccessibleInterface(bar);
    ASSERT_TRUE(barAccess && barAccess->valueInterface());
    EXPECT_EQ(barAccess->valueInterface()->currentValue().toInt(), 42);
    EXPECT_EQ(barAccess->text(QAccessible::Name), QString::fromUtf8("下载进度"));

    bool status = false;
    for (QLabel* l : widget->findChildren<QLabel*>()) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(l);
        if (a && a->text(QAccessible::Name) == QString::fromUtf8("正在检测网络")) status = true;
    }
    EXPECT_TRUE(status);

    // Buttons are buttons, named by what they do; hidden ones say so.
    int buttons = 0;
    for (QWidget* w : widget->findChildren<QWidget*>()) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (!a || a->role() != QAccessible::Button) continue;
        ++buttons;
        if (a->text(QAccessible::Name) == QString::fromUtf8("停止")) {
            EXPECT_FALSE(a->state().invisible);
        }
        if (a->text(QAccessible::Name) == QString::fromUtf8("继续")) {
            EXPECT_TRUE(a->state().invisible);
        }
    }
    EXPECT_EQ(buttons, 5) << "start and the four download buttons";
}

}  // namespace
