/*
 * Composes the expected picture of a screen and measures how far a screenshot is from it. Pictures
 * are placed in points, but the composed image comes back in plain device pixels, the unit in
 * which the comparison and its regions work. A region is therefore converted from points before it
 * is compared.
 */
#include "tests/view/PictureReference.h"

#include <QColor>
#include <QPainter>
#include <QString>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/Bundle.h"
#include "tests/view/QtTestSupport.h"

namespace viewtest {

// Any ratio above 1 takes the larger picture, so 1.25 reduces it and does not enlarge the small
// one.
Representation fittingRepresentation(double devicePixelRatio) {
    return devicePixelRatio > 1 ? Representation::Double : Representation::Single;
}

QImage composeReference(QSize size, double devicePixelRatio, const std::vector<PlacedPicture>& pictures) {
    // Rounded to the nearest pixel: 333 points at 1.5 are 499.5, so 500.
    QImage canvas(int(std::lround(size.width() * devicePixelRatio)), int(std::lround(size.height() * devicePixelRatio)),
                  QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    // Set before the painter starts, so that it takes frames in points.
    canvas.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto& bundle = platform::Bundle::mainBundle();
    for (const auto& picture : pictures) {
        std::string path = picture.representation == Representation::Double
                               ? bundle.pathForDoubleDensityResource(picture.name, "png")
                               : bundle.pathForResource(picture.name, "png");
        QImage image(QString::fromStdString(path));
        // A picture that cannot be loaded is left out, and what lies below stays visible.
        if (!image.isNull()) p.drawImage(picture.frame, image);
    }
    p.end();
    canvas.setDevicePixelRatio(1);
    return canvas.convertToFormat(QImage::Format_ARGB32);
}

Difference difference(const QImage& shot, const QImage& reference, QRect region, const std::vector<QRect>& masked) {
    Difference d;
    // Clipped to both images so that no pixel is read outside them; without overlap the loops do
    // not run.
    region &= shot.rect() & reference.rect();
    double total = 0;
    int near = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            bool skip = false;
            for (const QRect& m : masked) skip = skip || m.contains(x, y);
            if (skip) continue;
            QColor a = shot.pixelColor(x, y), b = reference.pixelColor(x, y);
            total += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
            if (viewtest::near(a, b)) ++near;
            ++d.pixels;
        }
    // With everything masked, the result stays at zeros and nothing is divided by zero.
    if (d.pixels > 0) {
        d.meanAbsolute = total / (3.0 * d.pixels);
        d.nearShare = double(near) / d.pixels;
    }
    return d;
}

std::ostream& operator<<(std::ostream& os, const Difference& d) {
    return os << "mean difference " << d.meanAbsolute << ", " << d.nearShare * 100 << " % of " << d.pixels
              << " pixels near";
}

QRect devicePixels(QRectF points, double devicePixelRatio, int margin) {
    QRectF r(points.x() * devicePixelRatio, points.y() * devicePixelRatio, points.width() * devicePixelRatio,
             points.height() * devicePixelRatio);
    // Rounds outwards: at 1.5, x 1 and width 3 span 1.5 to 6, which becomes 1 to 6.
    return r.toAlignedRect().adjusted(-margin, -margin, margin, margin);
}

}  // namespace viewtest
