// Hit testing walks the tree front to back and never finds a hidden view or anything
// inside one; the downloader view logs every call.
#include <gtest/gtest.h>

#include "platform/View.h"
#include "tests/support/OutputCapture.h"
#include "view/CoreImageView.h"

using platform::makeRect;
using platform::View;

namespace {

// Subviews added later lie in front, so front covers panel and panel covers back. The back view
// fills the whole root, so a visible root never answers for itself while back is shown. The shared
// pointers keep the views alive for the raw pointers the cases compare.
struct Tree {
    std::shared_ptr<View> root = std::make_shared<View>(makeRect(0, 0, 400, 300));
    std::shared_ptr<View> back = std::make_shared<View>(makeRect(0, 0, 400, 300));
    std::shared_ptr<View> panel = std::make_shared<View>(makeRect(100, 100, 200, 100));
    // It overlaps front (150..250 on both axes) in the square 150..160, which makes (155, 155) a
    // point that both views contain.
    std::shared_ptr<View> inPanel = std::make_shared<View>(makeRect(10, 10, 50, 50));  // (110..160, 110..160)
    std::shared_ptr<View> front = std::make_shared<View>(makeRect(150, 150, 100, 100));
    Tree() {
        root->addSubview(back);
        root->addSubview(panel);
        panel->addSubview(inPanel);
        root->addSubview(front);
    }
};

TEST(HitTest, FrontMostVisibleViewUnderThePoint) {
    Tree t;
    struct Case {
        const char* what;
        platform::Point p;
        View* expected;
    };
    // Lower edges are inclusive and upper ones exclusive: inPanel spans 110..160, so (110, 110)
    // hits it, while (160, 130) falls through to the panel. For the same reason x = 400 already
    // lies outside a root 400 wide.
    const Case cases[] = {
        {"background", {5, 5}, t.back.get()},
        {"inside a subview, in its coordinates", {120, 120}, t.inPanel.get()},
        {"the front view covers the panel", {155, 155}, t.front.get()},
        {"the panel around its subview", {250, 110}, t.panel.get()},
        {"lower-left edge belongs to the view", {110, 110}, t.inPanel.get()},
        {"upper-right edge does not", {160, 130}, t.panel.get()},
        {"outside the root", {400, 10}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(t.root->hitTest(c.p), c.expected);
    }
}

TEST(HitTest, HiddenViewsAndTheirSubviewsAreSkipped) {
    Tree t;
    t.front->setHidden(true);
    // The point that front answered for above now reaches inPanel, where it is (45, 45) in the
    // view's own coordinates.
    EXPECT_EQ(t.root->hitTest({155, 155}), t.inPanel.get());
    t.panel->setHidden(true);  // its visible subview goes with it
    EXPECT_EQ(t.root->hitTest({120, 120}), t.back.get());
    t.root->setHidden(true);
    EXPECT_EQ(t.root->hitTest({5, 5}), nullptr);
}

TEST(HitTest, DownloaderViewLogsEveryCallAndAnswersAsItsBase) {
    auto view = std::make_shared<CoreImageView>(makeRect(0, 0, 100, 100));
    auto child = std::make_shared<View>(makeRect(10, 10, 10, 10));
    view->addSubview(child);
    testsupport::OutputCapture capture(STDERR_FILENO);
    EXPECT_EQ(view->hitTest({15, 15}), child.get());
    // Inside the view but outside the child's 10..20, so the view answers for itself.
    EXPECT_EQ(view->hitTest({50, 50}), view.get());
    EXPECT_EQ(view->hitTest({150, 50}), nullptr);
    std::string log = capture.text();
    size_t count = 0;
    for (size_t at = log.find("CoreImageView hitTest"); at != std::string::npos;
         at = log.find("CoreImageView hitTest", at + 1))
        ++count;
    // One line for each of the three calls, the miss included.
    EXPECT_EQ(count, 3u);
}

}  // namespace
