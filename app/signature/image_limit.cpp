#include "signature/image_limit.hpp"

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

}  // namespace inkwarden
