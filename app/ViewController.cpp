#include "app/ViewController.h"

#include <cstdint>
#include <fstream>

#include "platform/Bundle.h"
#include "platform/ClassRegistry.h"

PLATFORM_REGISTER_CLASS(ViewController);

namespace {
// Width and height from a PNG's header; zero when the file cannot be read.
platform::Size pngPixelSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return {};
    auto be32 = [&](int at) {
        return (uint32_t(header[at]) << 24) | (uint32_t(header[at + 1]) << 16) | (uint32_t(header[at + 2]) << 8) |
               uint32_t(header[at + 3]);
    };
    return {double(be32(16)), double(be32(20))};
}
}  // namespace

void ViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    auto size = pngPixelSize(platform::Bundle::mainBundle().pathForResource("firstbackground", "png"));
    view()->setFrameSize(size);
}

void ViewController::setRepresentedObject(std::shared_ptr<platform::Object> object) {
    platform::ViewController::setRepresentedObject(std::move(object));
}
