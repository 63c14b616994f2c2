// What a screen should look like at a device pixel ratio: the bundle's pictures composed
// at their frames from one of their representations, and how far a screenshot is from it.
#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <ostream>
#include <vector>

namespace viewtest {

enum class Representation { Single, Double };  // "<name>.png", "<name>@2x.png"

// The one a screen of this many device pixels per point should draw.
Representation fittingRepresentation(double devicePixelRatio);

struct PlacedPicture {
    const char* name;
    QRectF frame;  // in points, origin at the top left of the window
    Representation representation;
};

// The pictures drawn one over the other at their frames, in a window of size points at
// the ratio, each from its representation (enlarged or reduced smoothly to its frame).
QImage composeReference(QSize size, double devicePixelRatio, const std::vector<PlacedPicture>& pictures);

// Over the pixels of region (device pixels) that none of masked covers.
struct Difference {
    double meanAbsolute = 0;  // per colour channel, 0 to 255
    double nearShare = 0;     // share of pixels within near()'s tolerance, 0 to 1
    int pixels = 0;
};
Difference difference(const QImage& shot, const QImage& reference, QRect region, const std::vector<QRect>& masked = {});
std::ostream& operator<<(std::ostream& os, const Difference& d);

// A frame in points (top-left origin) in device pixels at the ratio, grown by margin pixels.
QRect devicePixels(QRectF points, double devicePixelRatio, int margin = 0);

}  // namespace viewtest
