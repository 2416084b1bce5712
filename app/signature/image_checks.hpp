#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace inkwarden {

/// The most pixels any image given to Inkwarden may have (a document photo or a stamp), judged
/// from the size its file declares before it is decoded: a 48-megapixel phone photo passes.
inline constexpr std::int64_t kMaxImagePixels = 50'000'000;

/// Whether an image of `width` x `height` pixels may be decoded.
inline bool withinImagePixelLimit(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width * height <= kMaxImagePixels;
}

/// Tells an AI client that an image of `width` x `height` pixels is past the limit, followed by
/// `advice`: "That image is 10000 × 8000 pixels (80 megapixels); Inkwarden takes images of up to
/// 50 megapixels. " + advice.
std::string imageTooLargeText(std::int64_t width, std::int64_t height, const std::string& advice);

/// Whether `file` is a JPEG cut short: it starts as one but its last scan never ends. Decoders
/// fill what is missing with grey and call the picture read, so this is asked before.
bool isCutShortJpeg(std::string_view file);

}  // namespace inkwarden
