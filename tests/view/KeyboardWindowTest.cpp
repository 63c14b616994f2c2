// The keyboard and assistive technology in the real window (Qt, offscreen): what each
// control tells an accessibility client and that its press action is its click, the focus
// ring that Tab moves, the status line's announcements and the progress bar's value, and
// the dialogs' keys.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/Alert.h"
#include "platform/Authorization.h"
#include "platform/ProgressIndicator.h"
#include "platform/TextField.h"
#include "tests/support/AccessibilityBus.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/Sandbox.h"
#include "tests/support/XServer.h"
#include "tests/view/QtTestSupport.h"
#include "tests/view/WindowFixture.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"

using viewtest::near;
using Action = CoreImageView::ButtonAction;

// Named apart: the target's files compile in batches.
namespace keyboardwindow {

// Searches depth first and tests a node before its children, so the first match in tree order
// wins. Null in gives null out, which lets callers pass a query's result straight in and assert
// once on what comes back. Hidden controls are found too.
QAccessibleInterface* findByName(QAccessibleInterface* in, const QString& name) {
    if (!in) return nullptr;
    if (in->text(QAccessible::Name) == name) return in;
    for (int i = 0; i < in->childCount(); ++i)
        if (QAccessibleInterface* found = findByName(in->child(i), name)) return found;
    return nullptr;
}

// sendEvent delivers at once, so the handlers have run when this returns. Both halves are needed:
// a Qt button goes down on Space and clicks only when the key comes up. The widget must outlive
// the press, because the release goes to the same pointer.
void sendKey(QWidget* to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(to, &release);
}

class RecordingView : public CoreImageView {
public:
    RecordingView() : CoreImageView(platform::makeRect(0, 0, 640, 400)) {}
    // Every call is appended, so an operation that ran twice for one press would show as two
    // entries and not pass for one.
    void performButtonAction(Action action) override { actions.push_back(action); }
    std::vector<Action> actions;
};

using KeyboardWindowTest = viewtest::WindowFixture;

TEST_F(KeyboardWindowTest, TheWelcomeScreensControlsTellWhatTheyAreAndPressAsTheyClick) {
    frame();
    QAccessibleInterface* start =
        findByName(QAccessible::queryAccessibleInterface(widget), QString::fromUtf8("开始安装"));
    QAccessibleInterface* box = nullptr;  // the label says the same words
    ASSERT_TRUE(start);
    // The box is looked up by role because findByName stops at the first match, which could be the
    // label with the same words.
    for (QWidget* w : widget->findChildren<QWidget*>()) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (a && a->role() == QAccessible::CheckBox) box = a;
    }
    ASSERT_TRUE(box);

    EXPECT_EQ(start->role(), QAccessible::Button);
    EXPECT_TRUE(start->state().focusable);
    EXPECT_FALSE(start->state().invisible);
    ASSERT_TRUE(start->actionInterface());
    EXPECT_TRUE(start->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_EQ(box->text(QAccessible::Name), QString::fromUtf8("同意许可协议"));
    EXPECT_TRUE(box->state().checkable);
    EXPECT_TRUE(box->state().checked);
    // Checked and hidden at once: the licence counts as accepted although the user is not shown
    // the box.
    EXPECT_TRUE(box->state().invisible);

    // A hidden check box is not pressed; shown, its press unticks it and greys the start
    // button, as a click does.
    auto* startView = core->firstButtonNamed("start_button");
    auto* boxView = core->firstButtonNamed("checkbox");
    box->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(boxView->getStatus());
    boxView->setHidden(false);
    frame();
    // The hidden box was tried with press; the shown one is driven by toggle, the action name Qt
    // has for checkable controls.
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    frame();
    EXPECT_FALSE(boxView->getStatus());
    EXPECT_FALSE(box->state().checked) << "the client hears the new state";
    // The grey picture is the start button's only visible sign of the refusal, so the test
    // compares pictures and not an enabled flag.
    EXPECT_EQ(startView->image(), startView->grayImage());

    // Unticked, the start refuses: its press is logged as a click and changes no screen.
    testsupport::OutputCapture capture(STDERR_FILENO);
    // The capture has to be open before the press: the log line on stderr is the proof that the
    // press arrived, since the screen is expected not to change.
    start->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_NE(capture.text().find("start_button has been clicked"), std::string::npos);
    EXPECT_FALSE(startView->isHidden());
    EXPECT_EQ(startView->image(), startView->grayImage()) << "grey it stays";
}

// The download screen's buttons in a window of their own, whose view records the
// operations they call instead of running them.
TEST_F(KeyboardWindowTest, EveryDownloadButtonsPressActionCallsItsClicksOperation) {
    auto recording = std::make_shared<RecordingView>();
    auto root = std::make_shared<platform::View>(platform::makeRect(0, 0, 640, 400));
    root->addSubview(recording);
    auto controller = std::make_shared<platform::ViewController>();
    controller->setView(root);
    auto own = std::make_shared<platform::Window>();
    own->setTitle("keyboard");
    own->setContentViewController(controller);
    own->makeKeyAndOrderFront();
    recording->buildDownloadScreen();
    QWidget* shown = nullptr;
    // The fixture has a window of its own, so this one is told apart by the title set above.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QStringLiteral("keyboard") && w->isVisible()) shown = w;
    ASSERT_TRUE(shown);

    const struct {
        const char* name;
        const char* label;
        Action action;
    } rows[] = {
        {"stop_button", "停止", Action::StopDownload},
        {"continue_button", "继续", Action::ContinueDownload},
        {"continueInsTall_button", "继续安装", Action::DownloadFinished},
        {"retryDownload_button", "重新下载", Action::RetryDownload},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The names are compared as pointers. That works because both sides are read from rows,
        // where an entry's pointer equals itself; a name copied from elsewhere would need a text
        // comparison.
        for (const auto& other : rows) recording->firstButtonNamed(other.name)->setHidden(other.name != row.name);
        QApplication::processEvents();
        QAccessibleInterface* all = QAccessible::queryAccessibleInterface(shown);
        for (const auto& other : rows) {
            // Hidden buttons must still be found in the tree: they report themselves invisible and
            // do not disappear from it.
            QAccessibleInterface* a = findByName(all, QString::fromUtf8(other.label));
            ASSERT_TRUE(a) << other.label;
            EXPECT_EQ(a->role(), QAccessible::Button);
            EXPECT_EQ(a->state().invisible, other.name != row.name) << other.label;
            // Cleared before each press so that the list holds this press's calls alone. In the
            // stop_button round, pressing 停止 must leave exactly StopDownload, and pressing the
            // hidden 继续 must leave an empty list. Four rounds of four presses cover each pair.
            recording->actions.clear();
            a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            const auto expected = other.name == row.name ? std::vector<Action>{other.action} : std::vector<Action>{};
            EXPECT_EQ(recording->actions, expected) << other.label << ": only the shown button can be pressed";
        }
    }
}

TEST_F(KeyboardWindowTest, TabDrawsTheFocusRingAndSpacePressesTheFocusedButton) {
    auto* start = core->firstButtonNamed("start_button");
    auto* box = core->firstButtonNamed("checkbox");
    box->setImage(box->deepImage());  // unticked: the start refuses, the screen stays
    const platform::Rect f = start->frame();
    // The model measures y upwards from the bottom, the screenshot downwards from the top. In a
    // view 400 high, a button at y 50 with height 30 has its top row at 400 - 80 = 320.
    const int left = int(f.origin.x), top = int(core->frame().size.height - (f.origin.y + f.size.height));
    // The last column and row inside the frame, hence the - 1: a top of 320 and a height of 30
    // give a bottom of 349.
    const int right = left + int(f.size.width) - 1, bottom = top + int(f.size.height) - 1;
    // The middle of each side, one pixel in from the frame's edge, where the ring is expected.
    // Staying away from the corners keeps the check independent of how they are drawn.
    const QPoint edges[] = {{(left + right) / 2, top + 1},
                            {(left + right) / 2, bottom - 1},
                            {left + 1, (top + bottom) / 2},
                            {right - 1, (top + bottom) / 2}};
    const QPoint middle((left + right) / 2, (top + bottom) / 2);
    // The ring is expected in the active palette's highlight colour, read from the widget so that
    // the test follows the style in use.
    const QColor ring = widget->palette().color(QPalette::Active, QPalette::Highlight);

    const QImage before = frame();
    // If the button's own picture had the ring's colour at these points, the check after Tab would
    // pass without any ring.
    for (QPoint p : edges) EXPECT_FALSE(near(before.pixelColor(p), ring, 2)) << "no ring before Tab";
    sendKey(widget, Qt::Key_Tab);
    const QImage focused = frame();
    focused.save(QString::fromStdString(viewtest::artifactPath("focused-start-offscreen.png")));
    EXPECT_EQ(window->firstResponder(), start);
    for (QPoint p : edges)
        EXPECT_TRUE(near(focused.pixelColor(p), ring, 2))
            << p.x() << "," << p.y() << " is " << focused.pixelColor(p).name().toStdString();
    // Compared exactly, without near()'s tolerance: the ring may only outline the button, not tint
    // or cover it.
    EXPECT_EQ(focused.pixelColor(middle), before.pixelColor(middle)) << "the picture inside stays as it was";
    QAccessibleInterface* a = findByName(QAccessible::queryAccessibleInterface(widget), QString::fromUtf8("开始安装"));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->state().focused);

    testsupport::OutputCapture capture(STDERR_FILENO);
    // All three keys go to the window's widget, not to the button, so the focus alone decides what
    // they press. Since the box is unticked, the button is still there for the second press.
    sendKey(widget, Qt::Key_Space);
    sendKey(widget, Qt::Key_Return);
    sendKey(widget, Qt::Key_Escape);
    const std::string log = capture.text();
    size_t clicks = 0;
    // Searching again from at + 1 steps past the match just counted, and npos ends the loop when
    // no further line is found.
    for (size_t at = log.find("start_button has been clicked"); at != std::string::npos;
         at = log.find("start_button has been clicked", at + 1))
        ++clicks;
    EXPECT_EQ(clicks, 2u) << "Space and Return press, Escape does not";

    // Shift+Tab goes round to the same button, the only one shown; the ring stays.
    sendKey(widget, Qt::Key_Backtab, Qt::ShiftModifier);
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, which is why that code was sent
    // together with the modifier.
    EXPECT_EQ(window->firstResponder(), start);
    // Taking the focus away must restore the very pixels of the first shot, so the comparison is
    // exact here as well.
    window->makeFirstResponder(nullptr);
    const QImage after = frame();
    for (QPoint p : edges) EXPECT_EQ(after.pixelColor(p), before.pixelColor(p)) << "the ring goes with the focus";
}

// Every accessibility event, while a test looks.
std::vector<std::function<void(QAccessibleEvent*)>>& listeners() {
    static std::vector<std::function<void(QAccessibleEvent*)>> l;
    return l;
}
// Walks the list while calling into it, so a listener must not add or remove listeners.
void onAccessibilityEvent(QAccessibleEvent* e) {
    for (auto& l : listeners()) l(e);
}

// The window in a real X display on a desktop where a screen reader has switched
// accessibility on: only then does the toolkit send its announcements anywhere.
class AnnouncementTest : public viewtest::WindowFixture {
protected:
    // The order matters: first the reasons to skip, then the environment, then the base SetUp,
    // which starts the toolkit. A skip returns from here, so neither the base SetUp nor the test's
    // body runs.
    void SetUp() override {
        // The toolkit starts once a process: this test needs a process of its own (as ctest runs it).
        if (qApp && QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "the toolkit already runs on another display in this process";
        // Both servers are members and so exist before SetUp is called; here it is only asked
        // whether they came up.
        if (!x_.ok()) GTEST_SKIP() << "no X display: " << x_.failure();
        if (!bus_.ok()) GTEST_SKIP() << "no accessibility bus: " << bus_.failure();
        // Before the toolkit starts: it reads them once.
        setenv("DISPLAY", x_.display().c_str(), 1);
        // The session bus is where the toolkit learns that accessibility is on, so it must be
        // pointed at the test's own bus and not at the desktop's.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.sessionAddress().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        viewtest::WindowFixture::SetUp();
        // The answer comes over the bus and is handled in the event loop, so each turn of the wait
        // processes events before it asks again. Without the wait, the first events could be lost
        // and the counts below would be wrong.
        ASSERT_TRUE(testsupport::waitFor(
            [] {
                QApplication::processEvents();
                return QAccessible::isActive();
            },
            testsupport::kProcessDeadline))
            << "the toolkit did not see accessibility switched on";
    }

    testsupport::XServer x_;
    testsupport::AccessibilityBus bus_;
};

TEST_F(AnnouncementTest, TheStatusLineAnnouncesItsChangesAndTheBarItsValue) {
    showDownloadScreen();
    frame();
    // A copy of what the test needs from an event: the event itself belongs to its sender and is
    // not to be kept after the handler returns.
    struct Heard {
        QObject* object;
        QAccessible::Event type;
        QString text;
        QVariant value;
    };
    std::vector<Heard> heard;
    listeners().push_back([&](QAccessibleEvent* e) {
        Heard h{e->object(), e->type(), {}, {}};
        // The type is checked before each cast, since only events of that type are of the derived
        // class. For other events the text and the value stay empty.
        if (e->type() == QAccessible::TextUpdated) h.text = static_cast<QAccessibleTextUpdateEvent*>(e)->textInserted();
        if (e->type() == QAccessible::ValueChanged) h.value = static_cast<QAccessibleValueChangeEvent*>(e)->value();
        heard.push_back(h);
    });
    // From here on events reach the test's handler. It is installed before Tab is sent so that the
    // focus event is recorded too.
    auto previous = QAccessible::installUpdateHandler(onAccessibilityEvent);

    sendKey(widget, Qt::Key_Tab);  // to the stop button, the only control shown
    core->statusField()->setStringValue("已停止下载");
    core->speedField()->setStringValue("12 KB/s");
    core->progressIndicator()->setDoubleValue(37);
    frame();

    // Put back before the first assertion: a failed ASSERT leaves the function at once, and the
    // listener would then refer to a list that no longer exists.
    QAccessible::installUpdateHandler(previous);
    listeners().clear();

    QLabel* status = nullptr;
    QLabel* speed = nullptr;
    // The labels carry no name to search by, so each is recognised by the text just set, which
    // also shows that the text reached the window.
    for (QLabel* l : widget->findChildren<QLabel*>()) {
        if (l->text() == QString::fromUtf8("已停止下载")) status = l;
        if (l->text() == QStringLiteral("12 KB/s")) speed = l;
    }
    ASSERT_TRUE(status && speed);
    // Matches by object and type together, so an event from another label is not taken for the
    // status line's.
    auto count = [&](QObject* o, QAccessible::Event type) {
        return std::count_if(heard.begin(), heard.end(),
                             [&](const Heard& h) { return h.object == o && h.type == type; });
    };
    // Exactly one: a second event for the same change would make a screen reader say the line
    // twice.
    EXPECT_EQ(count(status, QAccessible::TextUpdated), 1) << "the status line is live";
    for (const Heard& h : heard) {
        if (h.object == status && h.type == QAccessible::TextUpdated) {
            EXPECT_EQ(h.text, QString::fromUtf8("已停止下载"));
        }
    }
    EXPECT_EQ(count(speed, QAccessible::TextUpdated), 0) << "the speed label changes each second and is not read out";
    QAccessibleInterface* statusAccess = QAccessible::queryAccessibleInterface(status);
    // The label must announce its text and still be plain static text, neither a control nor a
    // stop for Tab.
    EXPECT_EQ(statusAccess->role(), QAccessible::StaticText);
    EXPECT_EQ(statusAccess->text(QAccessible::Name), QString::fromUtf8("已停止下载"));
    EXPECT_FALSE(statusAccess->state().focusable) << "a label takes no focus";

    // The client follows the focus that Tab moved.
    QObject* stop = nullptr;
    // Kept as a QObject pointer because that is what the recorded events are compared with.
    for (QWidget* w : widget->findChildren<QWidget*>())
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            a && a->text(QAccessible::Name) == QString::fromUtf8("停止"))
            stop = w;
    ASSERT_TRUE(stop);
    EXPECT_EQ(count(stop, QAccessible::Focus), 1);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(stop)->state().focused);

    QProgressBar* bar = widget->findChild<QProgressBar*>();
    ASSERT_TRUE(bar);
    // At least one, since how many reports the bar sends is not fixed here; the value it ends on
    // is checked below.
    EXPECT_GE(count(bar, QAccessible::ValueChanged), 1);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(bar)->role(), QAccessible::ProgressBar);
    // A client reads the number through this interface, not from the bar's text, and needs both
    // ends of the range to say how far along 37 is.
    QAccessibleValueInterface* value = QAccessible::queryAccessibleInterface(bar)->valueInterface();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->currentValue().toInt(), 37);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 100);
}

// An alert's keys, pressed while it is open. Steps run one after the other in the modal
// loop; what the alert answers is the test's outcome.
constexpr int kCloseWindow = -1;  // not a key: the window manager's close

struct AlertCase {
    const char* what;
    std::vector<const char*> buttons;
    // These start from the button focused at opening, because the handler first sends Tab once
    // round all the buttons.
    std::vector<int> keys;  // Tab moves the focus; Space presses the focused button; or kCloseWindow
    // 1000 for the first button added, 1001 for the second, and 0 when the box was ended without
    // an answer.
    int answer;
};

TEST(AlertKeys, EveryButtonIsReachedAndReturnAndEscapeAnswerAsThePlatformSays) {
    viewtest::startQt();
    // For Tab then Space, the focus moves from the first button to the second, which Space
    // presses: 1001. With Return in place of Space the focus does not count and the default
    // answers: 1000. Escape then Return shows that an ignored Escape leaves the box able to
    // answer.
    const AlertCase cases[] = {
        {"Return answers the first", {"确定", "取消"}, {Qt::Key_Return}, 1000},
        {"Escape answers cancel", {"确定", "取消"}, {Qt::Key_Escape}, 1001},
        {"Return answers the default even from the other button",
         {"确定", "取消"},
         {Qt::Key_Tab, Qt::Key_Return},
         1000},
        {"Space answers the focused button", {"确定", "取消"}, {Qt::Key_Tab, Qt::Key_Space}, 1001},
        {"Escape answers nothing without a cancel", {"立即前往"}, {Qt::Key_Escape, Qt::Key_Return}, 1000},
        {"Escape answers nothing without a cancel, the box stays open", {"立即前往"}, {Qt::Key_Escape}, 0},
        {"the title bar's close is no cancel", {"确定", "取消"}, {kCloseWindow}, 0},
    };
    for (const AlertCase& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Alert alert;
        alert.setMessageText("安装向导");
        for (const char* b : c.buttons) alert.addButtonWithTitle(b);
        std::set<QString> reached;
        size_t buttons = 0;
        // Timers of this case only: one left from an earlier case must not end this alert.
        QTimer keys, end;
        keys.setSingleShot(true);
        end.setSingleShot(true);
        int tries = 0;
        // Runs inside runModal's own event loop. Capturing by reference is sound because runModal
        // returns before these locals go away.
        QObject::connect(&keys, &QTimer::timeout, [&] {
            QWidget* box = QApplication::activeModalWidget();
            QWidget* focus = QApplication::focusWidget();
            // Shown is not yet focused on a slow machine: look again a little later.
            if (!box || !focus || !box->isAncestorOf(focus)) {
                // Up to 499 further looks 20 ms apart, just under ten seconds in all.
                if (++tries < 500) keys.start(20);
                return;
            }
            buttons = box->findChildren<QPushButton*>().size();
            // Tab goes round every button, back to where it began.
            for (size_t i = 0; i < buttons; ++i) {
                // The name is taken before Tab moves on. With two buttons, the first turn records
                // the first and goes to the second, the next records the second and returns. A
                // focus that got stuck would leave the set smaller than the number of buttons.
                if (auto* b = qobject_cast<QPushButton*>(QApplication::focusWidget())) reached.insert(b->text());
                sendKey(QApplication::focusWidget(), Qt::Key_Tab);
            }
            // The case's keys rely on this: they count their Tabs from the button focused at the
            // start.
            EXPECT_EQ(QApplication::focusWidget(), focus);
            // A key that answers closes the box: the keys after it go nowhere.
            for (int key : c.keys) {
                if (!box->isVisible()) break;
                if (key == kCloseWindow)
                    box->close();
                else
                    sendKey(QApplication::focusWidget() ? QApplication::focusWidget() : box, key);
            }
            // Started only once the keys are sent, so the half second measures how long the box
            // stays open after them.
            end.start(500);
        });
        // Still open well after the keys (an Escape that answers nothing): ended unanswered.
        QObject::connect(&end, &QTimer::timeout, [] {
            // When a key has already answered, there is no such box and nothing happens. Otherwise
            // 0 becomes the result, which no button gives.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(0);
        });
        // Must be started before runModal, which blocks until the box is closed.
        keys.start(20);
        EXPECT_EQ(alert.runModal(), c.answer);
        EXPECT_EQ(buttons, c.buttons.size());
        EXPECT_EQ(reached.size(), c.buttons.size()) << "Tab reaches every button";
    }
}

TEST(PasswordDialogKeys, TabGoesFromTheFieldThroughBothButtonsAndBack) {
    viewtest::startQt();
    std::vector<QString> order;
    QString fieldName;
    QTimer keys;
    keys.setSingleShot(true);
    int tries = 0;
    QObject::connect(&keys, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        QWidget* field = QApplication::focusWidget();
        if (!dialog || !field || !dialog->isAncestorOf(field)) {  // not focused yet: a little later
            if (++tries < 500) keys.start(20);
            return;
        }
        EXPECT_EQ(field->objectName(), QStringLiteral("password")) << "the dialog opens in the field";
        fieldName = QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name);
        // Three Tabs for three stops: field to button, button to button, button to field. Each
        // stop is noted after the Tab, a button by its text and the field by its object name.
        for (int i = 0; i < 3; ++i) {
            sendKey(QApplication::focusWidget(), Qt::Key_Tab);
            auto* b = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            order.push_back(b ? b->text() : QApplication::focusWidget()->objectName());
        }
        // Ends the dialog, and with it the blocking call below, by the way that counts as
        // cancelled.
        sendKey(QApplication::focusWidget(), Qt::Key_Escape);
    });
    keys.start(20);
    platform::authorization::PasswordRequest request;
    // The words go in by position: the fourth labels the field and the last two are the buttons,
    // as the checks below expect.
    request.words = {"标题", "需要管理员权限", "密码错了", "密码在此", "行", "不行"};
    const auto answer = platform::authorization::askForAdministratorPassword(request);
    EXPECT_TRUE(answer.cancelled);
    // Stops here if the handler did not get its three stops, before the list is indexed.
    ASSERT_EQ(order.size(), 3u);
    // Compared as a set, so either button may come first in the Tab order.
    EXPECT_EQ(std::set<QString>(order.begin(), order.begin() + 2),
              (std::set<QString>{QString::fromUtf8("行"), QString::fromUtf8("不行")}));
    EXPECT_EQ(order[2], QStringLiteral("password")) << "and back to the field";
    EXPECT_EQ(fieldName, QString::fromUtf8("密码在此")) << "the field is named by its label";
}

}  // namespace keyboardwindow
