#include "bench/PaintCounter.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <atomic>

namespace bench {
namespace {

std::atomic<long> paints{0};

class PaintFilter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A window repaints its dirty widgets in one pass, started by an update request.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::UpdateRequest && widget && widget->isWindow())
            paints.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
};

}  // namespace

void installPaintCounter() { qApp->installEventFilter(new PaintFilter); }

long paintCount() { return paints.load(std::memory_order_relaxed); }

}  // namespace bench
