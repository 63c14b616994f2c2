#include "platform/qt/QtProgressBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <cmath>

namespace platform {
namespace {

// QProgressBar::setValue repaints at once, synchronously, unless the value it last painted
// is close to the new one; our own paintEvent never records that value, so every setValue
// would paint. A chunk this wide keeps setValue from painting; syncFrom's update() decides.
class NoEagerRepaintStyle final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ProgressBarChunkWidth) return 1 << 16;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

QtProgressBar::QtProgressBar(QWidget* parent) : QProgressBar(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextVisible(false);
    static auto* style = new NoEagerRepaintStyle;  // shared by every bar, never destroyed
    setStyle(style);
}

void QtProgressBar::syncFrom(const ProgressIndicator& indicator) {
    // The bar changes on every block of a download; repaint only when it looks different.
    const int filledBefore = indeterminate_ ? -1 : static_cast<int>(std::lround(width() * fraction_));
    indeterminate_ = indicator.isIndeterminate();
    fraction_ = indicator.fraction();
    const int filledAfter = indeterminate_ ? -1 : static_cast<int>(std::lround(width() * fraction_));
    int lo = static_cast<int>(std::lround(indicator.minValue()));
    int hi = static_cast<int>(std::lround(indicator.maxValue()));
    if (indeterminate_) {
        setRange(0, 0);
    } else {
        setRange(lo, std::max(lo, hi));
        setValue(static_cast<int>(std::lround(lo + fraction_ * (std::max(lo, hi) - lo))));
    }
    if (filledAfter != filledBefore) update();
}

void QtProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    double radius = track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(track, radius, radius);
    double share = indeterminate_ ? 1.0 : fraction_;
    if (share <= 0) return;
    QRectF fill = track;
    fill.setWidth(std::max(track.height(), track.width() * share));
    QLinearGradient g(fill.topLeft(), fill.topRight());
    g.setColorAt(0, QColor(72, 196, 255));
    g.setColorAt(1, QColor(64, 132, 255));
    p.setBrush(g);
    QPainterPath clip;
    clip.addRoundedRect(track, radius, radius);
    p.setClipPath(clip);
    p.drawRoundedRect(fill, radius, radius);
}

}  // namespace platform
