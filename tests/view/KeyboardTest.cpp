// The keyboard in a window: which views take the focus and in what order, what Tab,
// Space and Return do, and assistive technology's press: each press is the click a mouse
// makes, to the picture and the log line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Image.h"
#include "platform/TextField.h"
#include "platform/Window.h"
#include "tests/support/OutputCapture.h"
#include "tests/view/TestPictures.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"

using platform::Event;
using platform::EventType;
using platform::Key;
using platform::makeRect;
using platform::Rect;
using Action = CoreImageView::ButtonAction;

// Named apart: the target's files compile in batches.
namespace keyboardtest {

class RecordingView : public CoreImageView {
public:
    RecordingView() : CoreImageView(makeRect(0, 0, 640, 400)) {}
    void performButtonAction(Action action) override { actions.push_back(action); }
    std::vector<Action> actions;
};

// A window whose content holds a recording downloader view.
class KeyboardTest : public ::testing::Test {
protected:
    // Also called by hand from the outcome lambda further down, after it has replaced view, root
    // and window. It must therefore link whatever these fields hold at the time and keep nothing
    // from an earlier run.
    void SetUp() override {
        root->addSubview(view);
        auto controller = std::make_shared<platform::ViewController>();
        controller->setView(root);
        window->setContentViewController(controller);
    }

    std::shared_ptr<ImageButtonView> addButton(const std::string& name, Rect frame,
                                               int32_t type = ImageButtonView::kPushButton) {
        auto b = std::make_shared<ImageButtonView>(frame);
        b->setIType(type);
        b->setImage(normal);
        b->setImageName(name);
        b->setNormalImage(normal);
        b->setDeepImage(deep);
        b->setGrayImage(gray);
        view->addSubview(b);
        return b;
    }
    // Reads the window's key view loop as button names. A view of another class becomes "?", so
    // one that joins by mistake shows up in the comparison.
    std::vector<std::string> loop() const {
        std::vector<std::string> names;
        for (platform::View* v : window->keyViewLoop())
            names.push_back(dynamic_cast<ImageButtonView*>(v) ? dynamic_cast<ImageButtonView*>(v)->imageName() : "?");
        return names;
    }
    // Empty when nothing has the focus, and also when the focus is on something other than an
    // image button.
    std::string focused() const {
        auto* b = dynamic_cast<ImageButtonView*>(window->firstResponder());
        return b ? b->imageName() : "";
    }
    // Goes through the window, which decides whether the key moves the focus or reaches the
    // focused view.
    void press(Key key, bool shift = false) { window->keyDown(Event::keyDown(key, shift)); }

    std::shared_ptr<platform::Image> normal = viewtest::testImage(200, 60);
    std::shared_ptr<platform::Image> deep = viewtest::testImage(200, 60);
    std::shared_ptr<platform::Image> gray = viewtest::testImage(200, 60);
    std::shared_ptr<platform::View> root = std::make_shared<platform::View>(makeRect(0, 0, 640, 400));
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::shared_ptr<platform::Window> window = std::make_shared<platform::Window>();
};

TEST_F(KeyboardTest, TheLoopHoldsTheShownControlsInScreenOrder) {
    addButton("low_left", makeRect(10, 20, 50, 20));
    addButton("top", makeRect(300, 300, 50, 50));
    addButton("low_right", makeRect(400, 20, 50, 20));
    addButton("hidden", makeRect(0, 350, 50, 50))->setHidden(true);
    addButton("shared_first", makeRect(200, 150, 50, 50));
    addButton("shared_second", makeRect(200, 150, 50, 50));
    addButton("box", makeRect(500, 150, 50, 50), ImageButtonView::kCheckBox);
    // This picture and the text field after it lie above all the shown buttons, with upper edges
    // at 400. If either could take the focus, it would head the loop.
    addButton("picture_only", makeRect(0, 380, 20, 20), 3);
    view->addSubview(std::make_shared<platform::TextField>(makeRect(0, 390, 100, 10)));
    // The inner button is not hidden itself; only its group is, and that has to be enough to keep
    // it out.
    auto group = std::make_shared<platform::View>(makeRect(0, 200, 100, 100));
    auto inner = std::make_shared<ImageButtonView>(makeRect(0, 0, 10, 10));
    inner->setIType(ImageButtonView::kPushButton);
    inner->setImageName("inside_hidden_group");
    group->addSubview(inner);
    group->setHidden(true);
    view->addSubview(group);

    // From the top down (upper edges 350, 200, 200, 200, 40, 40), then left to right, then
    // back to front where two share one place.
    EXPECT_EQ(loop(),
              (std::vector<std::string>{"top", "shared_first", "shared_second", "box", "low_left", "low_right"}));
    // The inner button's upper edge is at 200 + 10 = 210 in the downloader view, still below the
    // 350 of "top", which therefore stays first.
    group->setHidden(false);
    EXPECT_EQ(loop().front(), "top");
    EXPECT_NE(std::find(loop().begin(), loop().end(), std::string("inside_hidden_group")), loop().end())
        << "shown with its group, the inner button joins the loop";
}

TEST_F(KeyboardTest, TabAndShiftTabGoRoundTheLoop) {
    addButton("upper", makeRect(100, 200, 50, 50));
    addButton("lower", makeRect(100, 20, 50, 50));
    EXPECT_EQ(focused(), "") << "nothing has the focus until the keyboard moves it";
    // Two buttons make a loop of two. Tab takes the first, then the second, then wraps round;
    // Shift+Tab from "upper" wraps backwards to "lower".
    const std::pair<bool, const char*> steps[] = {{false, "upper"}, {false, "lower"}, {false, "upper"},
                                                  {true, "lower"},  {true, "upper"},  {true, "lower"}};
    for (const auto& [shift, expected] : steps) {
        press(Key::Tab, shift);
        EXPECT_EQ(focused(), expected) << (shift ? "Shift+Tab" : "Tab");
    }
    window->makeFirstResponder(nullptr);
    press(Key::Tab, true);
    EXPECT_EQ(focused(), "lower") << "Shift+Tab without a focus starts at the end";
}

TEST_F(KeyboardTest, AHiddenViewNeitherTakesNorKeepsTheFocus) {
    auto stop = addButton("stop_button", makeRect(220, 60, 200, 60));
    // Both buttons share one frame, and hiding one while showing the other swaps them in place.
    auto cont = addButton("continue_button", makeRect(220, 60, 200, 60));
    cont->setHidden(true);
    // Refused, and the return value says so.
    EXPECT_FALSE(window->makeFirstResponder(cont.get()));
    ASSERT_TRUE(window->makeFirstResponder(stop.get()));
    EXPECT_EQ(window->firstResponder(), stop.get());

    // Hiding the focused button is enough to lose the focus: no call gives it up, and it does not
    // pass to the button shown in the same place.
    stop->setHidden(true);
    cont->setHidden(false);
    EXPECT_EQ(window->firstResponder(), nullptr);
    press(Key::Space);
    EXPECT_TRUE(view->actions.empty()) << "a key with no focused view presses nothing";
    // With no focus to start from, Tab looks from the beginning of the loop, which now holds the
    // continue button alone.
    press(Key::Tab);
    EXPECT_EQ(focused(), "continue_button");
    EXPECT_FALSE(stop->accessibilityPerformPress());
    EXPECT_TRUE(view->actions.empty()) << "a hidden button cannot be pressed, as it cannot be clicked";
}

// What one way of pressing leaves behind, for one button in one state.
struct Outcome {
    std::vector<Action> actions;
    std::string picture;  // "normal", "deep", "gray"
    // How many times the button's "has been clicked" text was written.
    size_t logLines = 0;
    bool startGray = false;  // the start button's look after the press (check box rows)
    // Compares all fields, so a field added later takes part in each comparison without further
    // change.
    bool operator==(const Outcome&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Outcome. Without it a failed comparison would print raw bytes.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.actions.size() << " calls, picture " << o.picture << ", " << o.logLines << " log lines, start "
        << (o.startGray ? "grey" : "not grey");
}

// Click is the yardstick. Space, Return and Press must leave the same outcome behind; Escape and
// OtherKey must leave the button untouched.
enum class Means { Click, Space, Return, Press, Escape, OtherKey };
const char* nameOf(Means m) {
    switch (m) {
        case Means::Click: return "click";
        case Means::Space: return "Space";
        case Means::Return: return "Return";
        case Means::Press: return "press action";
        case Means::Escape: return "Escape";
        case Means::OtherKey: return "another key";
    }
    // Reached only by a value outside the enumerators. With no default branch above, a compiler's
    // switch warning can point to an enumerator that was added without a name.
    return "?";
}

struct ButtonState {
    const char* what;
    const char* name;
    int32_t type;
    // For a push button this means the grey picture is on show; for a check box it means unticked.
    bool grey;
};

TEST_F(KeyboardTest, EachKeyPressIsTheClickAndOtherKeysDoNothing) {
    const ButtonState states[] = {
        {"start", "start_button", ImageButtonView::kPushButton, false},
        {"grey start", "start_button", ImageButtonView::kPushButton, true},
        {"stop", "stop_button", ImageButtonView::kPushButton, false},
        {"continue", "continue_button", ImageButtonView::kPushButton, false},
        {"continue install", "continueInsTall_button", ImageButtonView::kPushButton, false},
        {"grey retry download", "retryDownload_button", ImageButtonView::kPushButton, true},
        {"ticked check box", "checkbox", ImageButtonView::kCheckBox, false},
        {"unticked check box", "checkbox", ImageButtonView::kCheckBox, true},
    };
    // Builds a fresh window, view and buttons for each run, so that a tick or a grey picture left
    // by one way of pressing cannot colour the next. The three fields must be replaced before
    // SetUp, which links them together.
    auto outcome = [&](const ButtonState& s, Means means) {
        view = std::make_shared<RecordingView>();
        root = std::make_shared<platform::View>(makeRect(0, 0, 640, 400));
        window = std::make_shared<platform::Window>();
        SetUp();
        // Present in each run because the check box changes its look. A state that is about the
        // start button itself uses this one and does not add a second of the same name.
        auto start = addButton("start_button", makeRect(220, 180, 200, 60));
        auto b = s.type == ImageButtonView::kCheckBox    ? addButton(s.name, makeRect(25, 15, 16, 16), s.type)
                 : std::string(s.name) == "start_button" ? start
                                                         : addButton(s.name, makeRect(220, 60, 200, 60));
        // An unticked check box shows its pressed picture, so deep is the right one there and not
        // gray.
        if (s.grey) b->setImage(s.type == ImageButtonView::kCheckBox ? deep : gray);
        // Done for the mouse click too, which does not go through the window here, so that the
        // runs differ in nothing but the way of pressing.
        EXPECT_TRUE(window->makeFirstResponder(b.get()));
        testsupport::OutputCapture capture(STDERR_FILENO);
        switch (means) {
            case Means::Click:
                b->mouseDown(Event{EventType::LeftMouseDown, 1, {}});
                b->mouseUp(Event{EventType::LeftMouseUp, 1, {}});
                break;
            case Means::Space: press(Key::Space); break;
            case Means::Return: press(Key::Return); break;
            case Means::Press: EXPECT_TRUE(b->accessibilityPerformPress()); break;
            case Means::Escape: press(Key::Escape); break;
            case Means::OtherKey: press(Key::Other); break;
        }
        Outcome o;
        o.actions = view->actions;
        // Told apart by pointer; whatever is neither normal nor deep is reported as "gray".
        o.picture = b->image() == normal ? "normal" : b->image() == deep ? "deep" : "gray";
        const std::string line = std::string(s.name) + " has been clicked";
        for (size_t at = capture.text().find(line); at != std::string::npos; at = capture.text().find(line, at + 1))
            ++o.logLines;
        // In the rows about the start button this repeats the button's own picture; it adds
        // something new for the check box.
        o.startGray = start->image() == gray;
        return o;
    };
    for (const auto& s : states) {
        SCOPED_TRACE(s.what);
        const Outcome click = outcome(s, Means::Click);
        EXPECT_EQ(click.logLines, 1u);
        // The whole outcome is compared: calls, picture, log lines and the start button's look.
        for (Means m : {Means::Space, Means::Return, Means::Press}) EXPECT_EQ(outcome(s, m), click) << nameOf(m);
        // Escape is held to no calls and no log lines, and the other key is then compared with
        // Escape in full, picture included.
        Outcome untouched = outcome(s, Means::Escape);
        EXPECT_TRUE(untouched.actions.empty());
        EXPECT_EQ(untouched.logLines, 0u);
        EXPECT_EQ(outcome(s, Means::OtherKey), untouched) << nameOf(Means::OtherKey);
    }
}

}  // namespace keyboardtest
