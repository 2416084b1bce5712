/*
 * Checks how uploaded pictures become company stamps, and how the stamp and inbox files are kept.
 * normalized decodes PNG, JPEG and HEIC bytes, turns them upright and removes the white share of
 * opaque images. It shrinks large ones, and refuses non-images, cut-off files and pictures
 * declaring over fifty megapixels before decoding them. Helpers build inputs: encoded Qt images, a
 * HEIC fixture patched to declare another size, and a hand-built PNG that is small on disk but
 * large in pixels. Results are decoded premultiplied, so pixel bytes show colour already scaled by
 * alpha. The last tests cover save, remove, removeFromInbox, inbox and isSet on one folder watch.
 */
#include "signature/company_stamp.hpp"

#include "platform/file_access.hpp"
#include "platform/folder_watch.hpp"
#include "signature/tool_error.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/temporary_folder.hpp"

#include <QBuffer>
#include <QImage>
#include <QObject>
#include <gtest/gtest.h>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>

#include <array>
#include <cstdint>
#include <fstream>

namespace inkwarden {
namespace {

// Encodes an image in memory in the given Qt format name and returns the raw bytes.
std::string encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// The expected pixels below are premultiplied values, so colour channels never exceed alpha.
QImage decodePremultiplied(const std::string& png) {
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

std::string heicFixture() {
    // 64 x 32: white, with a red block from (16, 8) to (48, 24).
    return readRegularFile(std::filesystem::path(INKWARDEN_TESTS_DIR) / "app" / "signature" / "fixtures" / "stamp.heic");
}

/// The HEIC fixture declaring `side` x `side` pixels: the size in its image's "ispe" box and in
/// the grid description ("idat") that the decoder builds the picture from. Still under 1 KB.
std::string heicDeclaring(std::uint16_t side) {
    auto heic = heicFixture();
    // Writes value big-endian into the given number of bytes at offset at, as the box fields are
    // stored.
    auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) heic[at + k] = static_cast<char>(value >> (8 * (bytes - 1 - k)));
    };
    // The second "ispe" is the grid's (the first the tile's): version and flags, then width, height.
    const auto ispe = heic.find("ispe", heic.find("ispe") + 4);
    // Past the four type letters come four bytes of version and flags, so width and height sit at
    // +8 and +12.
    put(ispe + 8, side, 4);
    put(ispe + 12, side, 4);
    // The grid: version, flags, rows - 1, columns - 1, then 16-bit width and height.
    const auto idat = heic.find("idat");
    // Past the type letters come four one-byte fields (version, flags, rows - 1, columns - 1), so
    // the 16-bit width and height sit at +8 and +10.
    put(idat + 8, side, 2);
    put(idat + 10, side, 2);
    return heic;
}

// The bitwise CRC-32 that PNG chunks end with, computed over the chunk type and data.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/// A black grey-scale PNG of `width` x `height`, a few kilobytes however large it is.
std::string blackPng(std::uint32_t width, std::uint32_t height) {
    // Four bytes, most significant first, as all PNG integers are stored.
    auto big = [](std::uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                           static_cast<char>(value)};
    };
    // A PNG chunk: data length, type, data, then the CRC of type and data.
    auto chunk = [&](const std::string& type, const std::string& data) {
        return big(static_cast<std::uint32_t>(data.size())) + type + data + big(crc32(type + data));
    };
    std::string packed;
    {
        Pl_String sink("packed", nullptr, packed);
        Pl_Flate deflate("deflate", &sink, Pl_Flate::a_deflate);
        // An 8-bit grey row is one filter byte plus one byte per pixel. All-zero rows compress to
        // almost nothing, so even 7072 rows stay under the 64 KiB checked below.
        const std::string row(width + 1, '\0');  // filter "none", then the pixels
        for (std::uint32_t y = 0; y < height; ++y)
            deflate.write(reinterpret_cast<const unsigned char*>(row.data()), row.size());
        deflate.finish();
    }
    // Width, height, then bit depth 8, grey-scale colour type, and the default compression, filter
    // and no interlace.
    const std::string header = big(width) + big(height) + std::string{8, 0, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", {});
}

std::array<int, 4> pixel(const QImage& image, int x, int y) {
    // Reads four bytes per pixel, so the image must be in a 32-bit format such as the one
    // decodePremultiplied returns.
    const uchar* p = image.constScanLine(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// For opaque input, alpha becomes 255 minus the darkest channel. White goes fully transparent, red
// keeps alpha 255, (250, 250, 249) keeps alpha 6, and grey 100 becomes black at alpha 155.
TEST(CompanyStampTest, OpaqueImagesLoseTheirWhiteShare) {
    QImage source(4, 1, QImage::Format_RGB32);
    source.setPixelColor(0, 0, QColor(255, 255, 255));
    source.setPixelColor(1, 0, QColor(255, 0, 0));
    source.setPixelColor(2, 0, QColor(250, 250, 249));
    source.setPixelColor(3, 0, QColor(100, 100, 100));
    auto stamp = decodePremultiplied(CompanyStamp::normalized(encode(source, "PNG")));
    ASSERT_EQ(stamp.size(), QSize(4, 1));
    EXPECT_EQ(pixel(stamp, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(pixel(stamp, 1, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(stamp, 2, 0), (std::array<int, 4>{1, 1, 0, 6}));  // darkest channel 249: a faint trace stays
    EXPECT_EQ(pixel(stamp, 3, 0)[3], 155);  // grey ink: partly transparent black
    EXPECT_EQ(pixel(stamp, 3, 0)[0], 0);
}

TEST(CompanyStampTest, TransparentImagesKeepTheirPixelsAndLargeOnesShrinkToTwelveHundred) {
    QImage source(2, 1, QImage::Format_RGBA8888);
    source.setPixelColor(0, 0, QColor(255, 255, 255, 255));
    source.setPixelColor(1, 0, QColor(0, 0, 255, 250));
    // An image with its own alpha is not touched: its white stays opaque and a 250 alpha stays
    // 250.
    auto stamp = decodePremultiplied(CompanyStamp::normalized(encode(source, "PNG")));
    EXPECT_EQ(pixel(stamp, 0, 0), (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(stamp, 1, 0)[3], 250);

    struct Case {
        QSize in;
        QSize out;
    };
    // The longer side is capped at 1200 with the aspect ratio kept: 4000 x 1000 becomes 1200 x
    // 300, 5000 x 3 becomes 1200 x 1, and 800 x 600 stays as it is.
    for (const auto& c : {Case{{4000, 1000}, {1200, 300}}, Case{{800, 600}, {800, 600}}, Case{{5000, 3}, {1200, 1}}}) {
        QImage big(c.in, QImage::Format_RGB32);
        big.fill(Qt::black);
        EXPECT_EQ(decodePremultiplied(CompanyStamp::normalized(encode(big, "JPEG"))).size(), c.out);
    }
}

TEST(CompanyStampTest, RefusesWhatIsNoImage) {
    try {
        // Bytes no decoder recognises raise a ToolError with this text rather than returning an
        // empty stamp.
        CompanyStamp::normalized("plain text, no picture");
        FAIL();
    } catch (const ToolError& error) {
        EXPECT_EQ(error.message(), "That file isn't an image Inkwarden can read. Use a PNG or JPEG.");
    }
}

TEST(CompanyStampTest, SaveAndRemoveTellObserversAndRemoveFromInboxStaysInside) {
    testing_support::AppFoldersSandbox sandbox;
    FolderWatch watch;
    int changes = 0;
    auto connection = QObject::connect(&CompanyStamp::notifier(), &CompanyStampNotifier::changed, [&] { ++changes; });
    CompanyStamp::save(watch, "png bytes");
    EXPECT_EQ(readRegularFile(CompanyStamp::url(watch)), "png bytes");
    CompanyStamp::remove(watch);
    // Removing an absent stamp still emits changed, so one save and two removes make three
    // notices.
    CompanyStamp::remove(watch);  // nothing there: still announced
    EXPECT_FALSE(std::filesystem::exists(CompanyStamp::url(watch)));
    EXPECT_EQ(changes, 3);
    QObject::disconnect(connection);

    const auto inbox = CompanyStamp::inbox(watch);
    auto write = [](const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    };
    write(inbox / "doc.pdf");
    write(inbox / "sub" / "doc.pdf");
    write(sandbox.path() / "outside.pdf");
    std::filesystem::create_symlink(sandbox.path() / "outside.pdf", inbox / "link.pdf");
    // None of these is deleted: a file in a subfolder, one outside the inbox, a symlink out of it
    // and the subfolder path reached through "..". Only a file directly in the inbox, even when
    // reached through "..", is removed.
    for (const auto& path : {inbox / "sub" / "doc.pdf", sandbox.path() / "outside.pdf", inbox / "link.pdf",
                             inbox / "sub" / ".." / "sub" / "doc.pdf"})
        CompanyStamp::removeFromInbox(watch, path);
    EXPECT_TRUE(std::filesystem::exists(inbox / "sub" / "doc.pdf"));
    EXPECT_TRUE(std::filesystem::exists(sandbox.path() / "outside.pdf"));
    CompanyStamp::removeFromInbox(watch, inbox / "sub" / ".." / "doc.pdf");
    EXPECT_FALSE(std::filesystem::exists(inbox / "doc.pdf"));
    // The private folder is ours alone.
    EXPECT_EQ(std::filesystem::status(inbox.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST(CompanyStampTest, HeicStampsAreDecodedLikeTheOtherFormats) {
    const auto heic = heicFixture();
    auto stamp = decodePremultiplied(CompanyStamp::normalized(heic));
    ASSERT_EQ(stamp.size(), QSize(64, 32));
    EXPECT_EQ(pixel(stamp, 2, 2)[3], 0);  // the white background went transparent
    const auto red = pixel(stamp, 32, 16);
    EXPECT_GT(red[3], 200);
    EXPECT_GT(red[0], 150);
    EXPECT_LT(red[1], 60);

    // A cut-off HEIC is no image, with the usual text.
    try {
        // Half a HEIC gets the general "isn't an image" text, not the cut-short text a truncated
        // JPEG gets below.
        CompanyStamp::normalized(std::string_view(heic).substr(0, heic.size() / 2));
        ADD_FAILURE() << "a truncated HEIC was read";
    } catch (const ToolError& error) {
        EXPECT_STREQ(error.what(), "That file isn't an image Inkwarden can read. Use a PNG or JPEG.");
    }
}

TEST(CompanyStampTest, ImagesOverFiftyMegapixelsAreRefusedBeforeTheyAreDecoded) {
    // Small files that declare large pictures; each decodes (slowly, at great cost) when nothing
    // judges its size first.
    struct Case {
        const char* name;
        std::string image;
        const char* refusal;
    };
    // The megapixel figure is rounded up to one decimal, so 7072 x 7072 = 50,013,184 pixels reads
    // as 50.1, not 50.0.
    const Case cases[] = {
        {"HeicOf8192Squared", heicDeclaring(8192),
         "That image is 8192 × 8192 pixels (67.2 megapixels); Inkwarden takes images of up to 50 megapixels. "
         "Use a smaller PNG or JPEG."},
        {"PngJustOverTheLimit", blackPng(7072, 7072),  // 50,013,184 pixels
         "That image is 7072 × 7072 pixels (50.1 megapixels); Inkwarden takes images of up to 50 megapixels. "
         "Use a smaller PNG or JPEG."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each input is under 64 KiB, so the limit must come from the declared size, not from the
        // file size.
        EXPECT_LT(c.image.size(), 64u << 10);
        try {
            CompanyStamp::normalized(c.image);
            ADD_FAILURE() << "an image over the limit was made a stamp";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.message(), c.refusal);
        }
    }
    // Under the limit, a long thin picture is still a stamp.
    EXPECT_EQ(decodePremultiplied(CompanyStamp::normalized(blackPng(12000, 40))).size(), QSize(1200, 4));
}

TEST(CompanyStampTest, AJpegCutShortIsRefusedAndAWholeOneTaken) {
    QImage source(80, 60, QImage::Format_RGB32);
    source.fill(Qt::darkBlue);
    const auto jpeg = testing::jpegWithOrientation(source, 1);
    const struct {
        const char* name;
        std::string file;
        bool taken;
    } cases[] = {
        {"Whole", jpeg, true},
        {"Half", jpeg.substr(0, jpeg.size() / 2), false},
        {"WithoutItsEnd", jpeg.substr(0, jpeg.size() - 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string refusal;
        try {
            CompanyStamp::normalized(c.file);
        } catch (const ToolError& error) {
            refusal = error.message();
        }
        // A whole JPEG raises nothing, leaving refusal empty.
        EXPECT_EQ(refusal, c.taken ? "" : "That image is cut short: part of the file is missing. Use a complete PNG or JPEG.");
    }
}

TEST(CompanyStampTest, ImagesAreTurnedUprightAsTheirFilesSay) {
    // Left half red, right half blue, stored with EXIF orientation 6: turn 90 degrees clockwise.
    QImage source(40, 20, QImage::Format_RGB32);
    source.fill(Qt::blue);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) source.setPixelColor(x, y, Qt::red);
    // Orientation 6 turns the 40 x 20 picture into 20 x 40, with the red left half ending up on
    // top.
    auto jpeg = testing::jpegWithOrientation(source, 6);
    auto stamp = decodePremultiplied(CompanyStamp::normalized(jpeg));
    ASSERT_EQ(stamp.size(), QSize(20, 40));
    EXPECT_GT(pixel(stamp, 10, 5)[0], 200);   // red on top
    EXPECT_GT(pixel(stamp, 10, 35)[2], 200);  // blue below
}

TEST(CompanyStampTest, TheInboxIsMadeAgainWheneverItIsMissingAndTheStampFoundWithoutReadingIt) {
    testing_support::AppFoldersSandbox sandbox;
    FolderWatch watch;
    const auto inbox = CompanyStamp::inbox(watch);
    EXPECT_TRUE(std::filesystem::is_directory(inbox));
    EXPECT_EQ(std::filesystem::status(inbox).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    // Deleted meanwhile, it is back the next time a client is sent there.
    std::filesystem::remove(inbox);
    // inbox() creates the folder again whenever it is missing and returns the same path each time.
    EXPECT_EQ(CompanyStamp::inbox(watch), inbox);
    EXPECT_TRUE(std::filesystem::is_directory(inbox));
    // So is the folder that holds it, private again when it was opened to others.
    std::filesystem::remove_all(inbox.parent_path());
    EXPECT_EQ(CompanyStamp::inbox(watch), inbox);
    EXPECT_TRUE(std::filesystem::is_directory(inbox));
    // Opened to everyone, the parent is narrowed back to owner-only by the next inbox() call.
    std::filesystem::permissions(inbox.parent_path(), std::filesystem::perms::all);
    EXPECT_EQ(CompanyStamp::inbox(watch), inbox);
    EXPECT_EQ(std::filesystem::status(inbox.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    EXPECT_FALSE(CompanyStamp::isSet(watch));
    // isSet looks only at whether the file exists, so bytes that are no image still count.
    std::ofstream(CompanyStamp::url(watch)) << "any bytes";
    EXPECT_TRUE(CompanyStamp::isSet(watch));
}

}  // namespace
}  // namespace inkwarden
