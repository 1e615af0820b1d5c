/*
 * Tests the platform image helpers against PNGs built in memory with libpng. makePng and
 * sixteenBitPng produce inputs in each pixel layout. scaleDownPng's output is read back by
 * decodePngForTest or decodeJpegForTest into a Decoded buffer of RGBA bytes, and expectColourNear
 * compares single pixels within a tolerance. The cases cover aspect-keeping sizes and their
 * rounding, area averaging, every PNG colour type, transparency, one-colour detection and
 * malformed input.
 */
#include "platform/Image.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <functional>
#include <jpeglib.h>

using namespace platform;

namespace {

// One pixel as plain ints in 0..255, so generators can compute values and EXPECT_NEAR can compare
// them without unsigned-char arithmetic.
struct Rgba {
    int r, g, b, a;
};

// A PNG in one of libpng's 8-bit in-memory formats (grey, palette, alpha ...), pixels from `colour`.
std::string makePng(std::uint32_t format, std::uint32_t width, std::uint32_t height,
                    const std::function<Rgba(std::uint32_t, std::uint32_t)>& colour) {
    // This is the simplified libpng write API: a zeroed png_image with version, size and format
    // set is all that png_image_write_* needs.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    // With the colour-map flag, narrow holds one index byte per pixel and palette holds RGB
    // triples. Otherwise narrow holds just the channels the format keeps, packed with no row
    // padding.
    const bool colourMapped = (format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    std::vector<unsigned char> narrow;
    std::vector<unsigned char> palette;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgba c = colour(x, y);
            if (colourMapped) {  // one palette entry per distinct pixel, kept small by the tests
                // The index is the palette's entry count before this pixel is added, so pixel n
                // gets entry n. A 20 × 10 image uses 200 entries.
                narrow.push_back(static_cast<unsigned char>(palette.size() / 3));
                palette.insert(palette.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                               static_cast<unsigned char>(c.b)});
                continue;
            }
            const int all[] = {c.r, c.g, c.b, c.a};
            const bool colour = (format & PNG_FORMAT_FLAG_COLOR) != 0;
            // Channels are copied in R, G, B, A order, dropping G and B for grey and A for formats
            // without alpha. For PNG_FORMAT_GA a pixel becomes the two bytes r and a.
            for (const int channel : {0, 1, 2, 3}) {
                if ((channel == 1 || channel == 2) && !colour) continue;
                if (channel == 3 && !(format & PNG_FORMAT_FLAG_ALPHA)) continue;
                narrow.push_back(static_cast<unsigned char>(all[channel]));
            }
        }
    }
    if (colourMapped) image.colormap_entries = static_cast<png_uint_32>(palette.size() / 3);
    png_alloc_size_t size = 0;
    const void* data = narrow.data();
    const void* map = colourMapped ? palette.data() : nullptr;
    // png_image_write_get_memory_size takes the image by name, not by address. A row stride of 0
    // lets libpng derive it from width and format. This first pass only finds the buffer size.
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, data, 0, map));
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, data, 0, map));
    // The second call stores the number of bytes actually written in size, so the string is cut to
    // that length.
    out.resize(size);
    return out;
}

// A 16-bit RGB PNG without a gamma chunk, as image tools write one: the samples are sRGB.
std::string sixteenBitPng(std::uint32_t width, std::uint32_t height, Rgba colour) {
    // Built with the low-level API so that only IHDR, the rows and the end are written, leaving no
    // gamma chunk in the file.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::string out;
    // Each encoded piece is appended to out through the io pointer. Writing to a string needs no
    // flush function.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> row;
    for (std::uint32_t x = 0; x < width; ++x) {
        for (const int v : {colour.r, colour.g, colour.b}) {
            row.push_back(static_cast<unsigned char>(v));  // big-endian v * 257: both bytes equal v
            row.push_back(static_cast<unsigned char>(v));
        }
    }
    // The same row is written height times, since every pixel has the one colour.
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Opaque RGB in one colour. The default colour is what the scaling test checks each output
// against.
std::string solidPng(std::uint32_t width, std::uint32_t height, Rgba colour = {200, 30, 90, 255}) {
    return makePng(PNG_FORMAT_RGB, width, height, [&](auto, auto) { return colour; });
}

// Holds the image from either decoder, always expanded to four bytes a pixel, so PNG and JPEG
// output are compared the same way.
struct Decoded {
    ImageSize size;
    std::vector<unsigned char> rgba;  // 4 bytes a pixel
    Rgba at(std::uint32_t x, std::uint32_t y) const {
        // The offset is row-major, (y · width + x) · 4, with y widened to size_t before the
        // multiply. In a 10-pixel-wide image, (3, 2) starts at byte 92.
        const auto* p = &rgba[(std::size_t{y} * size.width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

std::optional<Decoded> decodePngForTest(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Only the header is read here. On failure, including non-PNG input, the caller gets nullopt
    // rather than a partly filled buffer.
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
    // Setting the format after the header makes libpng convert any colour type and bit depth to
    // 8-bit RGBA, so grey, palette and 16-bit inputs come back in one layout.
    image.format = PNG_FORMAT_RGBA;
    Decoded decoded{{image.width, image.height}, std::vector<unsigned char>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) return std::nullopt;
    return decoded;
}

std::optional<Decoded> decodeJpegForTest(const std::string& jpeg) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return std::nullopt;
    // Asking for RGB output makes greyscale JPEGs also decode to three bytes a pixel, which the
    // row buffer below assumes.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    Decoded decoded{{info.output_width, info.output_height}, {}};
    std::vector<unsigned char> row(std::size_t{info.output_width} * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (std::size_t x = 0; x < info.output_width; ++x) {
            // JPEG has no alpha channel, so every pixel is stored as opaque.
            decoded.rgba.insert(decoded.rgba.end(), {row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 255});
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return decoded;
}

// Each channel is checked on its own, so a tolerance of 8 lets each of the four differ by up to 8.
void expectColourNear(Rgba actual, Rgba expected, int tolerance) {
    EXPECT_NEAR(actual.r, expected.r, tolerance);
    EXPECT_NEAR(actual.g, expected.g, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
    EXPECT_NEAR(actual.a, expected.a, tolerance);
}

TEST(Image, ScalesTheLongerSideDownKeepingTheAspect) {
    struct Case {
        const char* name;
        ImageSize source;
        std::uint32_t maxSide;
        ImageSize expected;
    };
    // The longer side goes to maxSide and the other side is rounded to nearest. 300 × 100 to 64
    // gives 100 · 64 / 300 = 21.3, so 21, while 100 × 300 to 50 gives 16.7, so 17. The shorter
    // side stays at least 1, though 1000 × 1 to 100 gives 0.1. Images already within the limit
    // keep their size, and a limit of 0 means no limit.
    const std::vector<Case> cases = {
        {"phone portrait", {1080, 2400}, 1280, {576, 1280}},
        {"landscape, rounded", {300, 100}, 64, {64, 21}},
        {"rounded up", {100, 300}, 50, {17, 50}},
        {"a line never vanishes", {1000, 1}, 100, {100, 1}},
        {"square", {64, 64}, 10, {10, 10}},
        {"exactly the limit", {200, 100}, 200, {200, 100}},
        {"smaller is not enlarged", {50, 40}, 1280, {50, 40}},
        {"no limit", {70, 30}, 0, {70, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = solidPng(c.source.width, c.source.height);
        // Each case is encoded both ways and its size is checked twice: as reported by
        // scaleDownPng and as found by a decoder in the bytes.
        for (const auto format : {ImageFormat::Png, ImageFormat::Jpeg}) {
            const auto scaled = scaleDownPng(png, c.maxSide, format, 90);
            ASSERT_TRUE(scaled);
            EXPECT_EQ(scaled->size, c.expected);
            const auto decoded = format == ImageFormat::Png ? decodePngForTest(scaled->bytes)
                                                            : decodeJpegForTest(scaled->bytes);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->size, c.expected);
            // PNG output is lossless, so the solid colour must come back exactly. JPEG is lossy
            // and is allowed 8 per channel.
            expectColourNear(decoded->at(0, 0), {200, 30, 90, 255}, format == ImageFormat::Png ? 0 : 8);
            if (format == ImageFormat::Png && c.expected == c.source) {
                EXPECT_EQ(scaled->bytes, png);  // nothing to do: the very same bytes
            }
        }
    }
    EXPECT_EQ(imageMimeType(ImageFormat::Png), "image/png");
    EXPECT_EQ(imageMimeType(ImageFormat::Jpeg), "image/jpeg");
}

TEST(Image, AveragesTheAreaEachPixelCovers) {
    // Black and white columns two pixels wide: halving gives the pure columns back, quartering
    // averages one black and one white column into mid grey.
    const std::string stripes = makePng(PNG_FORMAT_RGB, 8, 4, [](std::uint32_t x, std::uint32_t) {
        // (x / 2) % 2 makes columns 0–1 black, 2–3 white, 4–5 black and 6–7 white.
        const int v = (x / 2) % 2 ? 255 : 0;
        return Rgba{v, v, v, 255};
    });
    // maxSide 4 halves 8 × 4 to 4 × 2, so each output pixel covers exactly one two-pixel stripe
    // and no grey may appear.
    const auto halved = decodePngForTest(scaleDownPng(stripes, 4, ImageFormat::Png)->bytes);
    ASSERT_TRUE(halved);
    for (std::uint32_t x = 0; x < 4; ++x) {
        const int v = x % 2 ? 255 : 0;
        expectColourNear(halved->at(x, 1), {v, v, v, 255}, 0);
    }
    // maxSide 2 gives 2 × 1. Output pixel 1 covers columns 4 to 7, two black and two white, which
    // average to 127.5, hence 128 within 1.
    const auto quartered = decodePngForTest(scaleDownPng(stripes, 2, ImageFormat::Png)->bytes);
    ASSERT_TRUE(quartered);
    expectColourNear(quartered->at(1, 0), {128, 128, 128, 255}, 1);

    // A third of a pixel: 3 pixels (0, 90, 180) into 2 take 0+90/2 and 90/2+180, each over 1.5.
    const std::string ramp = makePng(PNG_FORMAT_GRAY, 3, 1, [](std::uint32_t x, std::uint32_t) {
        const int v = static_cast<int>(x) * 90;
        return Rgba{v, v, v, 255};
    });
    const auto two = decodePngForTest(scaleDownPng(ramp, 2, ImageFormat::Png)->bytes);
    ASSERT_TRUE(two);
    expectColourNear(two->at(0, 0), {30, 30, 30, 255}, 1);
    expectColourNear(two->at(1, 0), {150, 150, 150, 255}, 1);
}

TEST(Image, ReadsEveryKindOfPng) {
    const Rgba colour{40, 160, 220, 255};
    const auto solid = [&](std::uint32_t format) {
        // Each case is 20 × 10 in one colour in the given layout. At maxSide 10 it becomes 10 × 5,
        // so pixel (3, 2) lies inside the solid area.
        return makePng(format, 20, 10, [&](auto, auto) { return colour; });
    };
    struct Case {
        const char* name;
        std::string png;
        Rgba expected;
    };
    // Grey layouts keep only the red value, so 40 is expected in all three channels. The palette
    // case has one entry per pixel, 200 in all. The 16-bit case must give back the same 8-bit
    // values, which holds only if samples without a gamma chunk are read as sRGB.
    const std::vector<Case> cases = {
        {"RGB", solid(PNG_FORMAT_RGB), colour},
        {"RGBA opaque", solid(PNG_FORMAT_RGBA), colour},
        {"grey", solid(PNG_FORMAT_GRAY), {40, 40, 40, 255}},
        {"grey with alpha", solid(PNG_FORMAT_GA), {40, 40, 40, 255}},
        {"palette", solid(PNG_FORMAT_RGB_COLORMAP), colour},
        {"16-bit RGB, no gamma chunk", sixteenBitPng(20, 10, colour), colour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scaled = scaleDownPng(c.png, 10, ImageFormat::Png);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled->size, (ImageSize{10, 5}));
        const auto decoded = decodePngForTest(scaled->bytes);
        ASSERT_TRUE(decoded);
        // A tolerance of 1 allows for rounding when converting from grey, a palette or 16 bits.
        expectColourNear(decoded->at(3, 2), c.expected, 1);
    }
}

TEST(Image, TransparencyIsAveragedByCoverageAndPutOnWhiteForJpeg) {
    // Fully transparent red on the left half, opaque blue on the right.
    const std::string png = makePng(PNG_FORMAT_RGBA, 16, 16, [](std::uint32_t x, std::uint32_t) {
        // Transparent pixels still carry full red, so averaging colour without weighting it by
        // alpha would show red.
        return x < 8 ? Rgba{255, 0, 0, 0} : Rgba{0, 0, 255, 255};
    });
    // Scaling 16 × 16 to one pixel averages all 256 pixels. Half have alpha 0 and half 255, giving
    // alpha 128, and weighting colour by coverage leaves pure blue.
    const auto asPng = decodePngForTest(scaleDownPng(png, 1, ImageFormat::Png)->bytes);
    ASSERT_TRUE(asPng);
    expectColourNear(asPng->at(0, 0), {0, 0, 255, 128}, 1);  // blue, half covered, no red in it

    // maxSide 16 keeps the size and quality 100 keeps the error small, so this checks only the
    // flattening: transparent pixels become white and opaque blue stays blue. (2, 8) and (13, 8)
    // lie well inside each half.
    const auto asJpeg = decodeJpegForTest(scaleDownPng(png, 16, ImageFormat::Jpeg, 100)->bytes);
    ASSERT_TRUE(asJpeg);
    expectColourNear(asJpeg->at(2, 8), {255, 255, 255, 255}, 4);
    expectColourNear(asJpeg->at(13, 8), {0, 0, 255, 255}, 4);
}

TEST(Image, BadInputGivesNothing) {
    const std::string good = solidPng(40, 30);
    std::string corrupt = good;
    // Two bytes in the middle are flipped while the header at the start stays intact, so
    // pngDimensions still reports 40 × 30 but decoding must fail.
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x55;
    // A valid header for 100000 × 100000 pixels, and nothing after it.
    std::string huge = good.substr(0, 33);
    for (const std::size_t at : {16u, 20u}) {
        huge[at] = 0, huge[at + 1] = 0x01, huge[at + 2] = static_cast<char>(0x86), huge[at + 3] = static_cast<char>(0xA0);
    }
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<ImageSize> header;
    };
    // Cases that keep a readable IHDR must report its size, and a zero width gives no dimensions
    // at all. Every case must still fail to scale, whatever the format or limit.
    const std::vector<Case> cases = {
        {"empty", "", std::nullopt},
        {"not a PNG", "GIF89a and so on, long enough to hold a header", std::nullopt},
        {"signature only", good.substr(0, 8), std::nullopt},
        {"truncated", good.substr(0, good.size() / 2), ImageSize{40, 30}},
        {"corrupt data", corrupt, ImageSize{40, 30}},
        {"larger than the pixel bound", huge, ImageSize{100000, 100000}},
        {"zero width", [&] { auto b = good; b[16] = b[17] = b[18] = b[19] = 0; return b; }(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pngDimensions(c.bytes), c.header);
        EXPECT_FALSE(scaleDownPng(c.bytes, 20, ImageFormat::Jpeg));
        EXPECT_FALSE(scaleDownPng(c.bytes, 20, ImageFormat::Png));
        // maxSide 0 means no scaling, yet bad input must still be rejected rather than returned as
        // it is, the way a valid unchanged PNG is.
        EXPECT_FALSE(scaleDownPng(c.bytes, 0, ImageFormat::Png));
    }
    EXPECT_EQ(pngDimensions(good), (ImageSize{40, 30}));
}

}  // namespace

// isOneColourPng is expected to answer true or false for decodable PNGs and nullopt when it cannot
// decode.
TEST(Image, TellsAPictureOfOneColour) {
    const std::string good = solidPng(40, 30);
    struct Case {
        const char* name;
        std::string png;
        std::optional<bool> oneColour;
    };
    // A different last pixel shows that every pixel is compared. The opacity case shows that alpha
    // counts as part of the colour. Grey input counts as one colour just as RGB does.
    const std::vector<Case> cases = {
        {"one colour", good, true},
        {"black, as a dark screen", solidPng(1080, 240, {0, 0, 0, 255}), true},
        {"one pixel", solidPng(1, 1), true},
        {"grey", makePng(PNG_FORMAT_GRAY, 8, 8, [](auto, auto) { return Rgba{7, 7, 7, 255}; }), true},
        {"one pixel differs, the last",
         makePng(PNG_FORMAT_RGB, 20, 20,
                 [](auto x, auto y) { return x == 19 && y == 19 ? Rgba{0, 0, 1, 255} : Rgba{0, 0, 0, 255}; }),
         false},
        {"a status bar over a page",
         makePng(PNG_FORMAT_GRAY, 30, 60,
                 [](auto, auto y) { return y < 2 ? Rgba{48, 48, 48, 255} : Rgba{128, 128, 128, 255}; }),
         false},
        {"opacity differs",
         makePng(PNG_FORMAT_RGBA, 4, 4, [](auto x, auto) { return Rgba{9, 9, 9, x == 0 ? 0 : 255}; }),
         false},
        {"not a PNG", "GIF89a and so on, long enough to hold a header", std::nullopt},
        {"truncated", good.substr(0, good.size() / 2), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(isOneColourPng(c.png), c.oneColour) << c.name;
}
