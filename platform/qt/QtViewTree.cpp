#include "platform/qt/QtViewTree.h"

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

void syncTextField(const TextField& field, QLabel& label) {
    label.setText(QString::fromStdString(field.stringValue()));
    QPalette pal = label.palette();
    pal.setColor(QPalette::WindowText, toQColor(field.textColor()));
    pal.setColor(QPalette::Window, toQColor(field.backgroundColor()));
    label.setPalette(pal);
    label.setAutoFillBackground(field.drawsBackground());
    label.setFrameStyle(field.isBordered() ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
    Qt::Alignment h = field.alignment() == TextAlignment::Right    ? Qt::AlignRight
                      : field.alignment() == TextAlignment::Center ? Qt::AlignHCenter
                                                                   : Qt::AlignLeft;
    label.setAlignment(h | Qt::AlignVCenter);
    // One model point is one pixel; an empty family is the default face (with CJK fallback).
    QFont font = QApplication::font(&label);
    if (!field.font().family.empty()) font.setFamily(QString::fromStdString(field.font().family));
    font.setPixelSize(std::max(1, int(std::lround(field.font().pointSize))));
    label.setFont(font);
    label.setAccessibleDescription(QString::fromStdString(field.accessibilityLabel()));
}

}  // namespace

QtViewTree::~QtViewTree() = default;  // the widgets belong to the host

QWidget* QtViewTree::mirrorOf(View& view, QWidget* parent) {
    Mirror& m = mirrors_[&view];
    // A new view at a freed address must not inherit the old view's widget.
    if (m.widget && m.view.lock().get() != &view) {
        delete m.widget;
        m.widget = nullptr;
    }
    if (!m.widget) {
        m.view = view.weak_from_this();
        m.widget = makeWidget(view, parent);
    }
    if (m.widget->parentWidget() != parent) m.widget->setParent(parent);
    m.seen = true;
    return m.widget;
}

void QtViewTree::sync(View& root) {
    for (auto& [key, m] : mirrors_) m.seen = false;
    // The root fills the host: its top edge is the host's.
    syncView(root, host_, root.frame().origin.y + root.frame().size.height);
    for (auto it = mirrors_.begin(); it != mirrors_.end();) {
        if (!it->second.seen) {
            delete it->second.widget;
            it = mirrors_.erase(it);
        } else {
            ++it;
        }
    }
}

void QtViewTree::syncView(View& view, QWidget* parent, double parentHeight) {
    QWidget* w = mirrorOf(view, parent);
    Rect f = view.frame();
    double top = parentHeight - (f.origin.y + f.size.height);
    w->setGeometry(int(std::lround(f.origin.x)), int(std::lround(top)), int(std::lround(f.size.width)),
                   int(std::lround(f.size.height)));
    if (auto* image = dynamic_cast<ImageView*>(&view)) {
        static_cast<QtImageWidget*>(w)->syncFrom(*image);
    } else if (auto* field = dynamic_cast<TextField*>(&view)) {
        syncTextField(*field, *static_cast<QLabel*>(w));
    } else if (auto* bar = dynamic_cast<ProgressIndicator*>(&view)) {
        static_cast<QtProgressBar*>(w)->syncFrom(*bar);
    }
    if (!dynamic_cast<TextField*>(&view)) w->setAccessibleName(QString::fromStdString(view.accessibilityLabel()));
    for (const auto& sub : view.subviews()) {
        syncView(*sub, w, f.size.height);
        mirrors_[sub.get()].widget->raise();  // back to front, as the subviews are ordered
    }
    w->setVisible(!view.isHidden());
}

}  // namespace platform
