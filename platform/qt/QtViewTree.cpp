/*
 * Keeps a tree of Qt widgets in step with the model's views. Changes queue up in markChanged until
 * sync, which first tries to update just the queued views in place and otherwise walks the whole
 * tree from the root. Both ways run through syncView, which finds or makes the widget, sets its
 * geometry and content, recurses into the subviews and restacks them. The map from view address to
 * mirror ties the two trees together, and a weak pointer in each mirror guards against reused
 * addresses.
 */
#include "platform/qt/QtViewTree.h"

#include <QAccessible>
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <cmath>

#include "platform/ImageView.h"
#include "platform/ProgressIndicator.h"
#include "platform/TextField.h"
#include "platform/View.h"
#include "platform/qt/QtImageWidget.h"
#include "platform/qt/QtProgressBar.h"

namespace platform {
namespace {

QColor toQColor(Color c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)); }

// The order of these tests must match syncView's, which picks its static_cast by testing the view
// in the same way.
QWidget* makeWidget(View& view, QWidget* parent) {
    QWidget* w;
    if (dynamic_cast<ImageView*>(&view)) {
        w = new QtImageWidget(parent);
    } else if (dynamic_cast<TextField*>(&view)) {
        auto* label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);
        w = label;
    } else if (dynamic_cast<ProgressIndicator*>(&view)) {
        w = new QtProgressBar(parent);
    } else {
        w = new QWidget(parent);
    }
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    return w;
}

// Each setter only when the value differs: some repaint the label even when nothing changed.
void syncTextField(const TextField& field, QLabel& label) {
    const QString text = QString::fromStdString(field.stringValue());
    if (label.text() != text) {
        const QString before = label.text();
        label.setText(text);
        // A live field (the status line) is announced as it changes: its whole text is new.
        if (field.isAccessibilityLive()) {
            QAccessibleTextUpdateEvent e(&label, 0, before, text);
            QAccessible::updateAccessibility(&e);
        }
    }
    const QColor fg = toQColor(field.textColor()), bg = toQColor(field.backgroundColor());
    QPalette pal = label.palette();
    if (pal.color(QPalette::WindowText) != fg || pal.color(QPalette::Window) != bg) {
        pal.setColor(QPalette::WindowText, fg);
        pal.setColor(QPalette::Window, bg);
        label.setPalette(pal);
    }
    if (label.autoFillBackground() != field.drawsBackground()) label.setAutoFillBackground(field.drawsBackground());
    const int frameStyle = field.isBordered() ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame;
    if (label.frameStyle() != frameStyle) label.setFrameStyle(frameStyle);
    Qt::Alignment h = field.alignment() == TextAlignment::Right    ? Qt::AlignRight
                      : field.alignment() == TextAlignment::Center ? Qt::AlignHCenter
                                                                   : Qt::AlignLeft;
    if (label.alignment() != (h | Qt::AlignVCenter)) label.setAlignment(h | Qt::AlignVCenter);
    // One model point is one pixel; an empty family is the default face (with CJK fallback).
    QFont font = QApplication::font(&label);
    // The font starts from the application's, not from the label's current one, so clearing the
    // family in the model brings the default back.
    if (!field.font().family.empty()) font.setFamily(QString::fromStdString(field.font().family));
    // setPixelSize refuses zero and below, so a size of 0.3, which rounds to 0, becomes 1.
    font.setPixelSize(std::max(1, int(std::lround(field.font().pointSize))));
    if (label.font() != font) label.setFont(font);
    const QString description = QString::fromStdString(field.accessibilityLabel());
    if (label.accessibleDescription() != description) label.setAccessibleDescription(description);
}

}  // namespace

QtViewTree::~QtViewTree() = default;  // the widgets belong to the host

void QtViewTree::markChanged(const View& view) {
    auto it = mirrors_.find(&view);
    if (it == mirrors_.end() || it->second.view.lock().get() != &view) {
        // Not shown yet: a detached view appears once it is added, which changes its new
        // superview; an attached one means the tree grew.
        if (view.superview()) all_ = true;
        return;
    }
    // The flag keeps a view in the queue once, however often it changes before the next sync.
    if (!it->second.changed) {
        it->second.changed = true;
        changed_.push_back(&view);
    }
}

QWidget* QtViewTree::widgetOf(const View& view) const {
    auto it = mirrors_.find(&view);
    if (it == mirrors_.end() || it->second.view.lock().get() != &view) return nullptr;
    return it->second.widget;
}

QWidget* QtViewTree::mirrorOf(View& view, QWidget* parent, bool* created) {
    Mirror& m = mirrors_[&view];
    // A new view at a freed address must not inherit the old view's widget.
    if (m.widget && m.view.lock().get() != &view) {
        // Takes the child widgets along. The QPointers in their mirrors turn null, so mirrorOf
        // makes new ones when the walk reaches those views.
        delete m.widget;
        m.widget = nullptr;
        m.subviews.clear();
    }
    *created = !m.widget;
    if (!m.widget) {
        m.view = view.weak_from_this();
        m.widget = makeWidget(view, parent);
    }
    if (m.widget->parentWidget() != parent) m.widget->setParent(parent);
    m.seen = true;
    return m.widget;
}

// Compares addresses and order without following the old pointers: swapping two subviews counts as
// a new shape. A new child at a dead one's address passes here, and mirrorOf tells them apart.
bool QtViewTree::sameSubviews(const Mirror& m, const View& view) {
    const auto& subs = view.subviews();
    if (subs.size() != m.subviews.size()) return false;
    for (size_t i = 0; i < subs.size(); ++i)
        if (subs[i].get() != m.subviews[i]) return false;
    return true;
}

void QtViewTree::sync(View& root) {
    if (all_ || !syncChanged(root)) syncAll(root);
    // The flags must fall with the queue, or markChanged would not queue these views again. The
    // full walk may have erased some entries, hence the lookup.
    for (const View* v : changed_)
        if (auto it = mirrors_.find(v); it != mirrors_.end()) it->second.changed = false;
    changed_.clear();
    all_ = false;
}

// The changed views and their subtrees, when the tree kept its shape; false otherwise.
bool QtViewTree::syncChanged(View& root) {
    // Every queued view is checked before the second loop touches a widget, so a false return
    // leaves syncAll nothing half done.
    for (const View* v : changed_) {
        auto it = mirrors_.find(v);
        if (it == mirrors_.end()) return false;
        auto view = it->second.view.lock();
        if (view.get() != v || !it->second.widget || !sameSubviews(it->second, *view)) return false;
        if (view.get() != &root && !view->superview()) return false;
    }
    for (const View* v : changed_) {
        Mirror& m = mirrors_.find(v)->second;
        auto view = m.view.lock();
        const double parentHeight = view.get() == &root ? root.frame().origin.y + root.frame().size.height
                                                        : view->superview()->frame().size.height;
        syncView(*view, m.widget->parentWidget(), parentHeight);
    }
    return true;
}

void QtViewTree::syncAll(View& root) {
    for (auto& [key, m] : mirrors_) m.seen = false;
    // The root fills the host: its top edge is the host's.
    syncView(root, host_, root.frame().origin.y + root.frame().size.height);
    for (auto it = mirrors_.begin(); it != mirrors_.end();) {
        if (!it->second.seen) {
            // A removed parent deletes its child widgets too, and their QPointers then read null
            // here. A child that moved elsewhere in the tree was reparented during the walk and
            // survives.
            delete it->second.widget;
            it = mirrors_.erase(it);
        } else {
            ++it;
        }
    }
}

bool QtViewTree::syncView(View& view, QWidget* parent, double parentHeight) {
    bool created;
    QWidget* w = mirrorOf(view, parent, &created);
    Rect f = view.frame();
    // Flips the axis: in a parent 300 high, a view at y 20 and 50 high gets its top at 300 - 70 =
    // 230.
    double top = parentHeight - (f.origin.y + f.size.height);
    const QRect geometry(int(std::lround(f.origin.x)), int(std::lround(top)), int(std::lround(f.size.width)),
                         int(std::lround(f.size.height)));
    if (created || w->geometry() != geometry) w->setGeometry(geometry);
    if (auto* image = dynamic_cast<ImageView*>(&view)) {
        static_cast<QtImageWidget*>(w)->syncFrom(*image);
    } else if (auto* field = dynamic_cast<TextField*>(&view)) {
        syncTextField(*field, *static_cast<QLabel*>(w));
    } else if (auto* bar = dynamic_cast<ProgressIndicator*>(&view)) {
        static_cast<QtProgressBar*>(w)->syncFrom(*bar);
    }
    // A QLabel's accessible name is its text, so syncTextField puts the label in the description
    // instead.
    if (!dynamic_cast<TextField*>(&view)) {
        const QString name = QString::fromStdString(view.accessibilityLabel());
        if (w->accessibleName() != name) w->setAccessibleName(name);
    }
    // Back to front, as the subviews are ordered: restacked only when the order may differ.
    bool restack = !sameSubviews(mirrors_[&view], view);
    // A widget made just now lies above its siblings, so it forces a restack even when the list of
    // subviews is the same.
    for (const auto& sub : view.subviews())
        if (syncView(*sub, w, f.size.height)) restack = true;
    Mirror& m = mirrors_[&view];
    if (restack) {
        m.subviews.clear();
        // Each raise puts a widget on top, so for a, b, c the last one ends up in front.
        for (const auto& sub : view.subviews()) {
            mirrors_[sub.get()].widget->raise();
            m.subviews.push_back(sub.get());
        }
    }
    // isHidden is the widget's own flag, while isVisible would also be false under a hidden
    // parent. New and reparented widgets start hidden, so this call is what shows them.
    if (w->isHidden() != view.isHidden()) w->setVisible(!view.isHidden());
    return created;
}

}  // namespace platform
