#include "platform/Image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace platform {
namespace {

struct MemoryReader {
    const unsigned char* data;
    size_t size;
    size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > r->size - r->offset) png_error(png, "truncated");
    std::memcpy(out, r->data + r->offset, length);
    r->offset += length;
}

void ignoreWarning(png_structp, png_const_charp) {}

// Plain C state only between setjmp and longjmp: libpng reports errors by longjmp.
bool readInfo(const unsigned char* data, size_t size, PngInfo* info) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignoreWarning);
    if (!png) return false;
    png_infop pi = png_create_info_struct(png);
    if (!pi) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    MemoryReader reader{data, size, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &pi, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, readFromMemory);
    png_read_info(png, pi);  // everything up to the first image data, pHYs included
    info->pixelsWide = static_cast<int>(png_get_image_width(png, pi));
    info->pixelsHigh = static_cast<int>(png_get_image_height(png, pi));
    png_uint_32 resX = 0, resY = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    // A density without a unit is only an aspect ratio: then the picture is 72 dpi.
    if (png_get_pHYs(png, pi, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER && resX > 0 && resY > 0) {
        // Pixels per metre hold a dpi only approximately (2835 for 72, 5669 for 144):
        // taken as the whole dpi it stands for, so a 144 dpi picture is exactly half.
        info->dpiX = std::max(1.0, std::round(resX * 0.0254));
        info->dpiY = std::max(1.0, std::round(resY * 0.0254));
    }
    png_destroy_read_struct(&png, &pi, nullptr);
    return info->pixelsWide > 0 && info->pixelsHigh > 0;
}

}  // namespace

bool readPngInfo(const std::string& bytes, PngInfo* info) {
    PngInfo result;
    if (!readInfo(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &result)) return false;
    *info = result;
    return true;
}

std::shared_ptr<Image> Image::initWithData(std::string bytes, std::string doubleBytes) {
    PngInfo info;
    if (!readPngInfo(bytes, &info)) return nullptr;
    Size points{info.pixelsWide * 72.0 / info.dpiX, info.pixelsHigh * 72.0 / info.dpiY};
    // Any other size would stretch the picture on a dense screen: then it is enlarged as
    // if the 2x file were not there.
    PngInfo doubled;
    if (doubleBytes.empty() || !readPngInfo(doubleBytes, &doubled) || doubled.pixelsWide != 2 * info.pixelsWide ||
        doubled.pixelsHigh != 2 * info.pixelsHigh)
        doubleBytes.clear();
    return std::make_shared<Image>(std::move(bytes), points, std::move(doubleBytes));
}

BitmapImageRep BitmapImageRep::initWithData(const std::string& bytes) {
    BitmapImageRep rep;
    PngInfo info;
    if (readPngInfo(bytes, &info)) {
        rep.wide_ = info.pixelsWide;
        rep.high_ = info.pixelsHigh;
    }
    return rep;
}

}  // namespace platform
