// Clicks on image buttons: which picture shows, what is logged, and which operation of
// the downloader view is called.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Image.h"
#include "tests/support/OutputCapture.h"
#include "tests/view/TestPictures.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"

using platform::Event;
using platform::EventType;
using platform::makeRect;
using Action = CoreImageView::ButtonAction;

namespace {

// The downloader view with its push-button operations recorded instead of run.
class RecordingView : public CoreImageView {
public:
    RecordingView() : CoreImageView(makeRect(0, 0, 640, 400)) {}
    void performButtonAction(Action action) override { actions.push_back(action); }
    // Calls are kept in order with duplicates, so the size counts the calls and comparing the
    // vector checks which they were.
    std::vector<Action> actions;
};

// The click count is the place in a run of clicks: 1 for a first press, 2 for the second press of
// a double click. The location stays at the origin, for tests where it plays no part.
Event down(int clicks = 1) { return Event{EventType::LeftMouseDown, clicks, {}}; }
Event up(int clicks = 1) { return Event{EventType::LeftMouseUp, clicks, {}}; }

// Each search starts one character after the last match, so the loop moves on and counts each
// place where the text begins.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ImageButtonTest : public ::testing::Test {
protected:
    // The displayed picture is set apart from the normal one because the setters for the normal,
    // pressed and grey pictures do not change what is shown. The button joins whatever view the
    // fixture holds at the time, so a test that replaces the view must do so before calling this.
    std::shared_ptr<ImageButtonView> addButton(int32_t type, const std::string& name, bool withGray = true) {
        auto b = std::make_shared<ImageButtonView>(makeRect(220, 180, 200, 60));
        b->setIType(type);
        b->setImage(normal);
        b->setImageName(name);
        b->setNormalImage(normal);
        b->setDeepImage(deep);
        if (withGray) b->setGrayImage(gray);
        view->addSubview(b);
        return b;
    }

    // The tests compare image pointers, not pixels, so the pictures must be separate objects even
    // where their sizes are equal.
    std::shared_ptr<platform::Image> normal = viewtest::testImage(200, 60);
    std::shared_ptr<platform::Image> deep = viewtest::testImage(200, 60);
    std::shared_ptr<platform::Image> gray = viewtest::testImage(200, 60);
    std::shared_ptr<platform::Image> foreign = viewtest::testImage(640, 400);
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
};

TEST_F(ImageButtonTest, EachNameCallsItsOperationOnASingleClick) {
    const std::pair<const char*, Action> names[] = {
        {"start_button", Action::StartDownload},         {"stop_button", Action::StopDownload},
        {"continue_button", Action::ContinueDownload},   {"continueInsTall_button", Action::DownloadFinished},
        {"retryDownload_button", Action::RetryDownload},
    };
    for (const auto& [name, action] : names) {
        SCOPED_TRACE(name);
        auto b = addButton(ImageButtonView::kPushButton, name);
        // Buttons from earlier rounds stay in the view; only the record is emptied, so the
        // comparison below sees this round's single call.
        view->actions.clear();
        b->mouseDown(down());
        // The press shows the pressed picture; the release puts the normal one back and makes the
        // call.
        EXPECT_EQ(b->image(), deep);
        b->mouseUp(up());
        EXPECT_EQ(b->image(), normal);
        EXPECT_EQ(view->actions, std::vector<Action>{action});
    }
}

// One row: where the button starts, a sequence of events, and what must follow.
struct Sequence {
    const char* what;
    int32_t type;
    const char* name;
    bool startsGray;
    std::vector<Event> events;
    const char* finalPicture;  // "normal", "deep", "gray"
    size_t calls;
    // Counts the lines with this row's button name. Logging belongs to the press and the call to
    // the release: "held down" gives one line and no call, "release without a press" one call and
    // no line.
    size_t logLines;
};

TEST_F(ImageButtonTest, ClickSequences) {
    // Only a click count of 1 logs or calls. In the double click, down(1) logs and up(1) calls,
    // while down(2) and up(2) add neither, which leaves one of each. A release with count 2 still
    // restores the picture. For the button name, a different case is a different name: the
    // pictures change as usual but nothing is called.
    const Sequence rows[] = {
        {"single click", 1, "start_button", false, {down(), up()}, "normal", 1, 1},
        {"double click calls once", 1, "start_button", false, {down(1), up(1), down(2), up(2)}, "normal", 1, 1},
        {"triple click calls once",
         1,
         "stop_button",
         false,
         {down(1), up(1), down(2), up(2), down(3), up(3)},
         "normal",
         1,
         1},
        {"grey button logs, stays grey and still calls", 1, "start_button", true, {down(), up()}, "gray", 1, 1},
        {"held down", 1, "start_button", false, {down()}, "deep", 0, 1},
        {"release with a second click count only restores", 1, "start_button", false, {down(), up(2)}, "normal", 0, 1},
        {"release without a press still calls", 1, "start_button", false, {up()}, "normal", 1, 0},
        {"unknown name: pictures as usual, no call", 1, "Start_button", false, {down(), up()}, "normal", 0, 1},
        {"case matters: continueInstall_button", 1, "continueInstall_button", false, {down(), up()}, "normal", 0, 1},
        {"other kind only logs its presses", 3, "start_button", false, {down(), up()}, "normal", 0, 1},
        {"kind 0 only logs its presses", 0, "stop_button", false, {down(), up(), down(2), up(2)}, "normal", 0, 1},
        {"right button does nothing",
         1,
         "start_button",
         false,
         {Event{EventType::RightMouseDown, 1, {}}, Event{EventType::RightMouseUp, 1, {}}},
         "normal",
         0,
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new view starts each row with an empty record; it has to be in place before addButton
        // attaches the button to it.
        view = std::make_shared<RecordingView>();
        auto b = addButton(row.type, row.name);
        // Only the displayed picture makes the button grey here. The press and release must leave
        // it on show, yet still log and call.
        if (row.startsGray) b->setImage(gray);
        // Opened after the setup, so that only what the events write is counted.
        testsupport::OutputCapture capture(STDERR_FILENO);
        for (const Event& e : row.events) {
            // Right-button events go through the same two methods, so the button itself has to
            // look at the event type to ignore them.
            if (e.type == EventType::LeftMouseDown || e.type == EventType::RightMouseDown)
                b->mouseDown(e);
            else
                b->mouseUp(e);
        }
        std::string expected = row.finalPicture;
        // Any word other than "normal" or "deep" stands for the grey picture, so a misspelt row
        // would be compared with that one.
        auto shown = expected == "normal" ? normal : expected == "deep" ? deep : gray;
        EXPECT_EQ(b->image(), shown);
        EXPECT_EQ(view->actions.size(), row.calls);
        EXPECT_EQ(occurrences(capture.text(), std::string(row.name) + " has been clicked"), row.logLines);
    }
}

TEST_F(ImageButtonTest, ReleaseFarOutsideTheButtonStillCalls) {
    auto b = addButton(ImageButtonView::kPushButton, "continue_button");
    // The press lies within the button's frame (220..420 by 180..240) and the release far from it.
    // The release is not checked against the frame, so the call is still made.
    b->mouseDown(Event{EventType::LeftMouseDown, 1, {300, 200}});
    b->mouseUp(Event{EventType::LeftMouseUp, 1, {5, 5}});
    EXPECT_EQ(view->actions, std::vector<Action>{Action::ContinueDownload});
}

TEST_F(ImageButtonTest, PushButtonWithoutPressedPictureKeepsItsPicture) {
    // Neither a grey nor a pressed picture is set. The press then leaves the normal picture in
    // place instead of showing an empty button.
    auto b = addButton(ImageButtonView::kPushButton, "stop_button", false);
    b->setDeepImage(nullptr);
    b->mouseDown(down());
    EXPECT_EQ(b->image(), normal);
}

TEST_F(ImageButtonTest, ForeignPictureGoesBackToNormalOnRelease) {
    auto b = addButton(ImageButtonView::kPushButton, "start_button");
    // This picture is none of the three the button knows.
    b->setImage(foreign);
    b->mouseDown(down());
    EXPECT_EQ(b->image(), deep);
    // The press has replaced the foreign picture, so it is put back to make the release start from
    // it too. The click count of 2 then restores the normal picture without a call, which is why
    // the record stays empty.
    b->setImage(foreign);
    b->mouseUp(up(2));
    EXPECT_EQ(b->image(), normal);
    EXPECT_TRUE(view->actions.empty());
}

TEST_F(ImageButtonTest, ButtonOutsideTheDownloaderViewCallsNothing) {
    // With no superview there is no downloader view to tell, and the release must cope with that
    // while still switching from the normal picture to the other.
    auto lone = std::make_shared<ImageButtonView>(makeRect(0, 0, 10, 10));
    lone->setIType(ImageButtonView::kCheckBox);
    lone->setNormalImage(normal);
    lone->setDeepImage(deep);
    lone->setImage(normal);
    lone->mouseUp(up());  // toggles its own picture, nothing to tell
    EXPECT_EQ(lone->image(), deep);
}

// The welcome screen's pair: the start button and the check box, in a real downloader view.
class CheckBoxTest : public ImageButtonTest {
protected:
    // For the check box, the normal picture means ticked and the pressed picture means unticked,
    // so the box starts out ticked. It gets no grey picture. Both controls sit in the same view,
    // through which a click on the box reaches the start button.
    void SetUp() override {
        real->addSubview(start);
        start->setIType(ImageButtonView::kPushButton);
        start->setImageName("start_button");
        start->setImage(normal);
        start->setNormalImage(normal);
        start->setDeepImage(deep);
        start->setGrayImage(gray);
        real->addSubview(box);
        box->setIType(ImageButtonView::kCheckBox);
        box->setImageName("checkbox");
        box->setImage(checked);
        box->setNormalImage(checked);
        box->setDeepImage(uncheck);
    }
    // A real view, not the recording one: the tests watch what it does to the start button when
    // the box changes.
    std::shared_ptr<CoreImageView> real = std::make_shared<CoreImageView>(makeRect(0, 0, 640, 400));
    std::shared_ptr<ImageButtonView> start = std::make_shared<ImageButtonView>(makeRect(220, 180, 200, 60));
    std::shared_ptr<ImageButtonView> box = std::make_shared<ImageButtonView>(makeRect(25, 15, 16, 16));
    std::shared_ptr<platform::Image> checked = viewtest::testImage(16, 16);
    std::shared_ptr<platform::Image> uncheck = viewtest::testImage(16, 16);
};

TEST_F(CheckBoxTest, EachSingleClickAlternatesAndTellsTheStartButton) {
    EXPECT_TRUE(box->getStatus());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Round 0 unticks the box and turns the start button grey, round 1 ticks it and restores
        // the button, and rounds 2 and 3 repeat the cycle to show that nothing lingers.
        bool nowTicked = i % 2 == 1;
        testsupport::OutputCapture capture(STDERR_FILENO);
        box->mouseDown(down());
        // Before the release, the box still shows the state the previous round left: ticked in
        // even rounds, unticked in odd ones.
        EXPECT_EQ(box->image(), i % 2 == 0 ? checked : uncheck) << "a press changes nothing";
        box->mouseUp(up());
        EXPECT_EQ(box->image(), nowTicked ? checked : uncheck);
        EXPECT_EQ(box->getStatus(), nowTicked);
        EXPECT_EQ(start->image(), nowTicked ? normal : gray);
        EXPECT_EQ(occurrences(capture.text(), "checkbox has been clicked"), 1u);
    }
}

TEST_F(CheckBoxTest, SecondClickOfADoubleClickDoesNotToggle) {
    box->mouseDown(down(1));
    box->mouseUp(up(1));
    // A click count of 2 is ignored on press and release alike, so the box has changed once and
    // not back again.
    box->mouseDown(down(2));
    box->mouseUp(up(2));
    EXPECT_EQ(box->image(), uncheck);
    EXPECT_EQ(start->image(), gray);
}

TEST_F(CheckBoxTest, ForeignPictureCountsAsUntickedAndAClickTicks) {
    // The box has no tick flag set here; its state follows from the picture on show, and only the
    // normal picture counts as ticked.
    box->setImage(foreign);
    // Grey to begin with, so that the normal picture at the end proves the start button was told.
    start->setImage(gray);
    EXPECT_FALSE(box->getStatus());
    box->mouseUp(up());
    EXPECT_EQ(box->image(), checked);
    EXPECT_TRUE(box->getStatus());
    EXPECT_EQ(start->image(), normal);
}

TEST_F(CheckBoxTest, OnlyATickedCheckBoxAnswersYes) {
    EXPECT_FALSE(start->getStatus()) << "a push button never answers yes";
    // The ticked picture stays on show, yet a view of another kind answers no. Switching the kind
    // back brings the yes back, since the picture never changed.
    box->setIType(3);
    EXPECT_FALSE(box->getStatus());
    box->setIType(ImageButtonView::kCheckBox);
    EXPECT_TRUE(box->getStatus());
}

TEST_F(CheckBoxTest, SettersLeaveTheDisplayedPictureAlone) {
    // Changing the stored pictures, the kind or the name does not refresh the display; a caller
    // that wants another picture shown has to call setImage as well.
    box->setNormalImage(foreign);
    box->setDeepImage(foreign);
    box->setGrayImage(foreign);
    box->setIType(1);
    box->setImageName("other");
    EXPECT_EQ(box->image(), checked);
}

}  // namespace
