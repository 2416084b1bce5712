#include "signature/company_stamp.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QTransform>
#include <QPainter>

#include <libheif/heif.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <tuple>

#include "platform/app_folders.hpp"
#include "platform/file_access.hpp"
#include "platform/folder_watch.hpp"
#include "platform/settings_trust.hpp"
#include "signature/image_checks.hpp"
#include "signature/inbox_folder.hpp"
#include "signature/tool_error.hpp"

namespace inkwarden {
namespace {

constexpr const char* kNotAnImage = "That file isn't an image Inkwarden can read. Use a PNG or JPEG.";
constexpr const char* kNotProcessed = "The stamp image couldn't be processed.";
constexpr const char* kCutShort = "That image is cut short: part of the file is missing. Use a complete PNG or JPEG.";

/// Refuses, before decoding, an image whose file declares more pixels than the limit.
void refuseOverLimit(std::int64_t width, std::int64_t height) {
    if (width > 0 && height > 0 && !withinImagePixelLimit(width, height))
        throw ToolError(imageTooLargeText(width, height, "Use a smaller PNG or JPEG."));
}

using HeifContext = std::unique_ptr<heif_context, decltype(&heif_context_free)>;
using HeifHandle = std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)>;
using HeifImage = std::unique_ptr<heif_image, decltype(&heif_image_release)>;

/// Makes straight RGBA bytes premultiplied, in place.
void premultiply(uchar* plane, int width, int height, int stride) {
    for (int y = 0; y < height; ++y) {
        uchar* pixel = plane + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x, pixel += 4) {
            const unsigned alpha = pixel[3];
            if (alpha == 255) continue;
            for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uchar>((pixel[c] * alpha + 127) / 255);
        }
    }
}

/// A HEIF image (HEIC) decoded with its rotation and mirroring applied, in its own colour space,
/// as premultiplied RGBA held in the one buffer the library decoded into; none when the data is
/// no HEIF the library reads. Throws the not-an-image ToolError, before decoding, for an image
/// over the pixel limit.
std::optional<QImage> decodeHeif(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (heif_check_filetype(data, static_cast<int>(std::min<qsizetype>(bytes.size(), 64))) !=
        heif_filetype_yes_supported)
        return std::nullopt;
    const HeifContext context(heif_context_alloc(), heif_context_free);
    if (!context) return std::nullopt;
    // The library reads from the buffer without copying it; `bytes` outlives the context.
    if (heif_context_read_from_memory_without_copy(context.get(), data, static_cast<size_t>(bytes.size()), nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return std::nullopt;
    const HeifHandle handle(rawHandle, heif_image_handle_release);
    // The size the file declares, judged before a single pixel is decoded.
    const int declaredWidth = heif_image_handle_get_width(handle.get());
    const int declaredHeight = heif_image_handle_get_height(handle.get());
    refuseOverLimit(declaredWidth, declaredHeight);
    if (!withinImagePixelLimit(declaredWidth, declaredHeight)) throw ToolError(kNotAnImage);
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    HeifImage image(rawImage, heif_image_release);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (!plane || !withinImagePixelLimit(width, height)) return std::nullopt;
    if (heif_image_handle_has_alpha_channel(handle.get()) && !heif_image_handle_is_premultiplied_alpha(handle.get()))
        premultiply(plane, width, height, stride);
    // The image keeps the library's buffer and hands it back when it goes: no second copy.
    QImage decoded(
        plane, width, height, stride, QImage::Format_RGBA8888_Premultiplied,
        [](void* owned) { heif_image_release(static_cast<heif_image*>(owned)); }, image.get());
    if (decoded.isNull()) return std::nullopt;
    image.release();
    if (heif_image_handle_get_color_profile_type(handle.get()) == heif_color_profile_type_prof ||
        heif_image_handle_get_color_profile_type(handle.get()) == heif_color_profile_type_rICC) {
        QByteArray icc(static_cast<qsizetype>(heif_image_handle_get_raw_color_profile_size(handle.get())), Qt::Uninitialized);
        if (!icc.isEmpty() && heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok)
            decoded.setColorSpace(QColorSpace::fromIccProfile(icc));
    }
    return decoded;
}

/// An image Qt reads (PNG, JPEG, TIFF, WebP, ...) as it is stored, with how it should be turned
/// upright; a null image when it is none. Throws ToolErrors, before decoding, for an image over
/// the pixel limit and for a JPEG cut short.
std::pair<QImage, QImageIOHandler::Transformations> decodeWithQt(QByteArray& bytes) {
    // Qt would show the missing part grey and call it read.
    if (isCutShortJpeg(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
        throw ToolError(kCutShort);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    // Turned upright after scaling, on the small image: turning the large one would copy it.
    reader.setAutoTransform(false);
    const QSize declared = reader.size();
    if (declared.isValid()) refuseOverLimit(declared.width(), declared.height());
    // For a format that declares no size before decoding, the decoder itself stops at the limit.
    reader.setAllocationLimit(static_cast<int>(kMaxImagePixels * 4 / (1 << 20)) + 1);
    const auto transformation = reader.transformation();
    QImage image = reader.read();
    if (!image.isNull() && !withinImagePixelLimit(image.width(), image.height())) return {};
    return {std::move(image), transformation};
}

/// `image` turned as `transformation` says, as Qt's readers turn images.
QImage upright(QImage image, QImageIOHandler::Transformations transformation) {
    if (transformation == QImageIOHandler::TransformationNone) return image;
    if (transformation == QImageIOHandler::TransformationRotate270) return image.transformed(QTransform().rotate(270));
    image = image.mirrored(transformation.testFlag(QImageIOHandler::TransformationMirror),
                           transformation.testFlag(QImageIOHandler::TransformationFlip));
    if (transformation.testFlag(QImageIOHandler::TransformationRotate90))
        image = image.transformed(QTransform().rotate(90));
    return image;
}

/// The white share of each pixel made transparent, when no pixel is already (much) transparent.
/// Works on premultiplied RGBA bytes.
void whiteToTransparency(QImage& image) {
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            if (row[4 * x + 3] < 251) return;
        }
    }
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            uchar* pixel = row + 4 * x;
            const uchar m = std::min({pixel[0], pixel[1], pixel[2]});
            if (m >= 250) {
                pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
            } else {
                pixel[0] -= m;
                pixel[1] -= m;
                pixel[2] -= m;
                pixel[3] = static_cast<uchar>(255 - m);
            }
        }
    }
}

}  // namespace

CompanyStampNotifier& CompanyStamp::notifier() {
    static auto* instance = new CompanyStampNotifier;
    return *instance;
}

std::filesystem::path CompanyStamp::url(FolderWatch& watch) {
    auto folder = AppFolders::data();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    auto file = folder / "stamp.png";
    // Whoever may write the data folder may hand out a stamp of their choosing.
    checkSettingsTrust(file, AppFolders::home(), watch);
    return file;
}

std::filesystem::path CompanyStamp::inbox(FolderWatch& watch) {
    return inboxFolder(watch);
}

bool CompanyStamp::isSet(FolderWatch& watch) {
    const auto file = AppFolders::data() / "stamp.png";
    const auto home = AppFolders::home();
    // Made, removed, replaced or opened to others in its folder, which is watched, or the folder
    // itself no longer trusted.
    const auto key = FolderWatch::keyOf({"stamp", file.native(), home.native()});
    if (auto known = watch.recall<bool>(key)) return *known;
    auto finding = watch.find();
    finding.dependsOn(file.parent_path().native());
    try {
        checkSettingsTrust(file, home, watch);
    } catch (const UntrustedSettings&) {
        return false;
    }
    struct stat entry {};
    if (::lstat(file.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) {
        const bool set = S_ISREG(entry.st_mode);
        watch.remember<bool>(key, finding, set);
        return set;
    }
    // Through a link, whose target's changes may go unreported: never remembered.
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string CompanyStamp::normalized(std::string_view data) {
    QByteArray bytes = QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()));
    QImage source;
    QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone;
    if (auto heif = decodeHeif(bytes)) {
        source = std::move(*heif);
    } else {
        std::tie(source, transformation) = decodeWithQt(bytes);
    }
    if (source.isNull()) throw ToolError(kNotAnImage);

    // Turning never changes the longer side, so the scale is the same before and after it.
    const double width = source.width();
    const double height = source.height();
    const double scale = std::min(kMaxSide / std::max(width, height), 1.0);
    const int targetWidth = std::max(1, static_cast<int>(width * scale));
    const int targetHeight = std::max(1, static_cast<int>(height * scale));
    if (targetWidth != source.width() || targetHeight != source.height()) {
        // Qt's smooth scaling averages areas when shrinking, which a painter's filter does not. It
        // reads these formats as they are; any other it would first copy whole into one of them.
        if (source.format() == QImage::Format_ARGB32 || source.format() == QImage::Format_RGBA8888)
            source.convertTo(source.format() == QImage::Format_ARGB32 ? QImage::Format_ARGB32_Premultiplied
                                                                       : QImage::Format_RGBA8888_Premultiplied);
        const auto space = source.colorSpace();
        source = source.scaled(targetWidth, targetHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        source.setColorSpace(space);
    }
    if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb))
        source.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    source = upright(std::move(source), transformation);

    QImage canvas(source.width(), source.height(), QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull()) throw ToolError(kNotProcessed);
    canvas.setColorSpace(QColorSpace(QColorSpace::SRgb));
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPointF(0, 0), source);
    }
    whiteToTransparency(canvas);

    QByteArray png;
    QBuffer out(&png);
    if (!out.open(QIODevice::WriteOnly) || !canvas.save(&out, "PNG")) throw ToolError(kNotProcessed);
    return std::string(png.constData(), static_cast<std::size_t>(png.size()));
}

void CompanyStamp::save(FolderWatch& watch, std::string_view png) {
    writeFileAtomically(url(watch), png);
    Q_EMIT notifier().changed();
}

void CompanyStamp::remove(FolderWatch& watch) {
    std::error_code ignored;
    try {
        std::filesystem::remove(url(watch), ignored);
    } catch (const UntrustedSettings&) {
        // Nothing is removed from a folder another user could have written.
    }
    Q_EMIT notifier().changed();
}

std::optional<std::filesystem::path> CompanyStamp::placeInInbox(FolderWatch& watch, const std::filesystem::path& file) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(file, error);
    if (error) return std::nullopt;
    absolute = absolute.lexically_normal();
    const auto folder = inbox(watch);
    const auto real = std::filesystem::weakly_canonical(folder, error);
    auto below = [](const std::filesystem::path& path,
                    const std::filesystem::path& base) -> std::optional<std::filesystem::path> {
        if (base.empty()) return std::nullopt;
        auto relative = path.lexically_relative(base);
        if (relative.empty() || relative == "." || relative.begin()->string() == "..") return std::nullopt;
        return relative;
    };
    if (auto relative = below(absolute, folder.lexically_normal())) return relative;
    if (auto relative = below(absolute, real)) return relative;
    // Reached through a link to the inbox: its folder, resolved, is the inbox or below it. The
    // file itself is not resolved, so a link there is still refused when it is opened.
    auto parent = std::filesystem::weakly_canonical(absolute.parent_path(), error);
    if (error) return std::nullopt;
    if (parent == real) return absolute.filename();
    if (auto relative = below(parent, real)) return *relative / absolute.filename();
    return std::nullopt;
}

namespace {

/// The inbox as the real folder to open below, and where `file` lies in it.
std::pair<std::filesystem::path, std::filesystem::path> inboxPlace(FolderWatch& watch, const std::filesystem::path& file) {
    auto relative = CompanyStamp::placeInInbox(watch, file);
    if (!relative) throw std::system_error(EACCES, std::generic_category(), file.string());
    // The inbox's own folders are the application's; only what lies below it is the client's.
    return {std::filesystem::canonical(CompanyStamp::inbox(watch)), *relative};
}

}  // namespace

std::string CompanyStamp::readFromInbox(FolderWatch& watch, const std::filesystem::path& file, std::uintmax_t maxBytes) {
    auto [folder, relative] = inboxPlace(watch, file);
    return readRegularFileBeneath(folder, relative, maxBytes);
}

std::uintmax_t CompanyStamp::sizeInInbox(FolderWatch& watch, const std::filesystem::path& file) {
    auto [folder, relative] = inboxPlace(watch, file);
    return regularFileSizeBeneath(folder, relative);
}

void CompanyStamp::removeFromInbox(FolderWatch& watch, const std::filesystem::path& file) noexcept {
    try {
        std::error_code error;
        auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(file), error);
        if (error) return;
        auto folder = std::filesystem::weakly_canonical(inbox(watch), error);
        if (error) return;
        if (resolved.parent_path() == folder) std::filesystem::remove(resolved, error);
    } catch (...) {
        // Cleaning up after a read must never fail the tool.
    }
}

}  // namespace inkwarden
