// Pictures. A picture is made from a file's bytes (PNG) and keeps them, with those of its
// 2x file when there is one; pictures are told apart by identity (the object), never by
// content. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/Geometry.h"
#include "platform/Object.h"

namespace platform {

// What the PNG header says about an image: its pixel size and its density.
struct PngInfo {
    int pixelsWide = 0;
    int pixelsHigh = 0;
    double dpiX = 72;  // 72 when the file states no physical density
    double dpiY = 72;
};
// False when bytes are not a readable PNG.
bool readPngInfo(const std::string& bytes, PngInfo* info);

class Image : public Object {
public:
    // A picture made from the bytes of an image file; null when they are not one.
    // doubleBytes, the same picture drawn at twice the density (its "@2x" file), is kept
    // as a second representation when it is an image file of exactly twice the pixels on
    // both axes, and left out otherwise. Either way the picture measures as bytes alone.
    static std::shared_ptr<Image> initWithData(std::string bytes, std::string doubleBytes = {});

    // The picture's own size in points: pixels × 72 / the file's dpi.
    Size size() const { return size_; }
    const std::string& data() const { return data_; }
    // The representation for screens of more than one device pixel per point; empty
    // when the picture has none (then those screens enlarge data()).
    const std::string& doubleData() const { return doubleData_; }

    Image(std::string bytes, Size size, std::string doubleBytes = {})
        : data_(std::move(bytes)), doubleData_(std::move(doubleBytes)), size_(size) {}

private:
    std::string data_;
    std::string doubleData_;
    Size size_;
};

// A bitmap made from an image file's bytes: its size in pixels.
class BitmapImageRep {
public:
    // Zero size when the bytes are not an image file.
    static BitmapImageRep initWithData(const std::string& bytes);
    int pixelsWide() const { return wide_; }
    int pixelsHigh() const { return high_; }

private:
    int wide_ = 0;
    int high_ = 0;
};

}  // namespace platform
