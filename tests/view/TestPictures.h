// Pictures of chosen sizes for the view tests, and a throw-away bundle that holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class Image;
}

namespace viewtest {

struct PngSpec {
    int width = 1;
    int height = 1;
    uint32_t rgba = 0xff0000ff;  // one colour, 0xRRGGBBAA
    double dpiX = 0;             // > 0: a pHYs chunk with this density (per metre)
    double dpiY = 0;
    bool unitless = false;  // the pHYs chunk states an aspect ratio only
};

std::string pngBytes(const PngSpec& spec);
std::shared_ptr<platform::Image> testImage(int width, int height);

// "<dir>/Test.app" with Contents/Resources; made the main bundle while it lives.
class TestBundle {
public:
    explicit TestBundle(const std::string& dir);
    ~TestBundle();
    void addPicture(const std::string& name, const PngSpec& spec) const;
    std::string resources() const { return app_ + "/Contents/Resources"; }

private:
    std::string app_;
};

}  // namespace viewtest
