#include "signature/image_checks.hpp"

#include <cmath>
#include <cstdio>

namespace inkwarden {
namespace {

/// Megapixels with one decimal, none when it is 0: "80", "50.4". Rounded up, so an image just
/// over the limit never reads as at it.
std::string megapixels(std::int64_t pixels) {
    const double tenths = std::ceil(static_cast<double>(pixels) / 100'000);
    char text[32];
    if (std::fmod(tenths, 10) == 0)
        std::snprintf(text, sizeof text, "%.0f", tenths / 10);
    else
        std::snprintf(text, sizeof text, "%.1f", tenths / 10);
    return text;
}

}  // namespace

std::string imageTooLargeText(std::int64_t width, std::int64_t height, const std::string& advice) {
    return "That image is " + std::to_string(width) + " \u00d7 " + std::to_string(height) + " pixels (" +
           megapixels(width * height) + " megapixels); Inkwarden takes images of up to " +
           megapixels(kMaxImagePixels) + " megapixels. " + advice;
}

bool isCutShortJpeg(std::string_view file) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(file[at]); };
    if (file.size() < 2 || byte(0) != 0xff || byte(1) != 0xd8) return false;
    // The segments before the first scan carry their lengths; a thumbnail inside one of them
    // has an end of its own, which must not count.
    std::size_t at = 2;
    for (;;) {
        while (at < file.size() && byte(at) == 0xff && at + 1 < file.size() && byte(at + 1) == 0xff) ++at;
        if (at + 4 > file.size() || byte(at) != 0xff) return true;
        const unsigned marker = byte(at + 1);
        if (marker == 0xda) break;
        if (marker == 0xd9) return false;
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        at += 2 + (std::size_t{byte(at + 2)} << 8 | byte(at + 3));
    }
    // Inside the scans a 0xff byte of data is always followed by 0: the end marker is found only
    // where it stands.
    return file.find(std::string_view("\xff\xd9", 2), at) == std::string_view::npos;
}

}  // namespace inkwarden
