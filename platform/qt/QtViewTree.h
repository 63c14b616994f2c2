// Mirrors the model's view tree as child widgets of the window: one widget per view,
// same order, hidden flags and frames (y flipped: the model grows upwards). The widgets
// ignore the mouse; the window routes clicks through the model's own hit testing.
#pragma once

#include <QWidget>
#include <memory>
#include <unordered_map>

namespace platform {

class View;

class QtViewTree {
public:
    explicit QtViewTree(QWidget* host) : host_(host) {}
    ~QtViewTree();
    // Brings every widget up to date with the tree under root (root fills the host).
    void sync(View& root);

private:
    struct Mirror {
        std::weak_ptr<View> view;
        QWidget* widget = nullptr;
        bool seen = false;
    };
    QWidget* mirrorOf(View& view, QWidget* parent);
    void syncView(View& view, QWidget* parent, double parentHeight);

    QWidget* host_;
    std::unordered_map<const View*, Mirror> mirrors_;
};

}  // namespace platform
