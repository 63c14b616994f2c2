// Mirrors the model's view tree as child widgets of the window: one widget per view,
// same order, hidden flags and frames (y flipped: the model grows upwards). The widgets
// ignore the mouse; the window routes clicks through the model's own hit testing.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <unordered_map>
#include <vector>

namespace platform {

class View;

class QtViewTree {
public:
    explicit QtViewTree(QWidget* host) : host_(host) { changed_.reserve(16); }
    ~QtViewTree();
    // Only these views changed since the last sync (a change of unknown place: markAllChanged).
    void markChanged(const View& view);
    void markAllChanged() { all_ = true; }
    // Brings the widgets up to date with the tree under root (root fills the host): only the
    // changed views and what lies under them, or all of it when the tree's shape changed.
    void sync(View& root);
    // The widget that shows the view, as last synced; null when there is none.
    QWidget* widgetOf(const View& view) const;

private:
    struct Mirror {
        std::weak_ptr<View> view;
        QPointer<QWidget> widget;           // null once Qt deleted it with its parent's widget
        std::vector<const View*> subviews;  // as last synced, to see the shape change
        bool seen = false;
        bool changed = false;
    };
    QWidget* mirrorOf(View& view, QWidget* parent, bool* created);
    // True when the view's widget was made just now.
    bool syncView(View& view, QWidget* parent, double parentHeight);
    void syncAll(View& root);
    bool syncChanged(View& root);
    static bool sameSubviews(const Mirror& m, const View& view);

    QWidget* host_;
    std::unordered_map<const View*, Mirror> mirrors_;
    std::vector<const View*> changed_;  // keeps its capacity: marking allocates nothing
    bool all_ = true;
};

}  // namespace platform
