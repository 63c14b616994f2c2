/*
 * Makes PNG files in memory and puts them where the program looks for its pictures. A PngSpec
 * becomes a plain RGBA pixel buffer, libpng encodes it into a string, and the string is either
 * decoded into an Image or written to the resources of a temporary bundle. That bundle takes the
 * place of the real one for the whole process while a TestBundle lives, so only one should exist
 * at a time.
 */
#include "tests/view/TestPictures.h"

#include <png.h>

#include <csetjmp>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Image.h"
#include "tests/support/Sandbox.h"

namespace viewtest {
namespace {

void appendToString(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
// Needed because libpng, given no flush function, would treat the string as a C file.
void noFlush(png_structp) {}

bool encode(const PngSpec& spec, const std::vector<png_bytep>& rows, std::string* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error jumps back here with a nonzero value.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendToString, noFlush);
    png_set_IHDR(png, info, png_uint_32(spec.width), png_uint_32(spec.height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Dots per inch become dots per metre, rounded: 72 / 0.0254 + 0.5 gives 2835. Without a
    // positive dpiX no density is written.
    if (spec.dpiX > 0)
        png_set_pHYs(png, info, png_uint_32(spec.dpiX / 0.0254 + 0.5), png_uint_32(spec.dpiY / 0.0254 + 0.5),
                     spec.unitless ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::string pngBytes(const PngSpec& spec) {
    std::vector<unsigned char> pixels(size_t(spec.width) * size_t(spec.height) * 4);
    // The highest byte comes first: 0x11223344 gives red 0x11 and alpha 0x44.
    for (size_t i = 0; i < pixels.size(); i += 4)
        for (int c = 0; c < 4; ++c) pixels[i + size_t(c)] = static_cast<unsigned char>(spec.rgba >> (24 - 8 * c));
    std::vector<png_bytep> rows(size_t(spec.height));
    // The rows point into pixels, which must not be resized before encoding ends.
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + y * size_t(spec.width) * 4;
    std::string out;
    if (!encode(spec, rows, &out)) throw std::runtime_error("cannot encode a test picture");
    return out;
}

std::shared_ptr<platform::Image> testImage(int width, int height) {
    return platform::Image::initWithData(pngBytes({width, height}));
}

TestBundle::TestBundle(const std::string& dir) : app_(dir + "/Test.app") {
    std::filesystem::create_directories(app_ + "/Contents/MacOS");
    std::filesystem::create_directories(resources());
    platform::Bundle::setMainExecutablePathForTesting(app_ + "/Contents/MacOS/Test");
}

TestBundle::~TestBundle() {
    platform::Bundle::setMainExecutablePathForTesting(std::string(LUMIDESK_BUNDLE_DIR) +
                                                      "/Contents/MacOS/LumideskDownloader");
}

void TestBundle::addPicture(const std::string& name, const PngSpec& spec) const {
    testsupport::Sandbox::writeFile(resources() + "/" + name + ".png", pngBytes(spec));
}

}  // namespace viewtest
