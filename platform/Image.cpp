#include "platform/Image.h"

#include <png.h>

// jpeglib.h expects size_t and FILE to be declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <memory>
#include <vector>

namespace platform {

namespace {

std::uint32_t readBigEndian32(std::string_view bytes, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

// 8-bit pixels, row after row without padding.
struct Pixels {
    ImageSize size;
    unsigned channels = 3;  // RGB, or RGBA
    std::vector<unsigned char> data;
};

struct PngImageFree {
    void operator()(png_image* image) const { png_image_free(image); }
};

std::optional<Pixels> decodePng(std::string_view png, bool flattenAlpha) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
    const std::unique_ptr<png_image, PngImageFree> cleanup(&image);
    if (std::uint64_t{image.width} * image.height > kMaxImagePixels) return std::nullopt;
    // 16-bit samples with no gamma chunk are taken as sRGB, the way image tools write them;
    // libpng's default would read them as linear light and brighten the picture.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;

    // Without alpha in the output, libpng puts a transparent image on the background given below.
    const bool keepAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0 && !flattenAlpha;
    image.format = keepAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    Pixels pixels;
    pixels.size = {image.width, image.height};
    pixels.channels = keepAlpha ? 4 : 3;
    pixels.data.resize(PNG_IMAGE_SIZE(image));
    const png_color white{255, 255, 255};
    if (!png_image_finish_read(&image, &white, pixels.data.data(), 0, nullptr)) return std::nullopt;
    return pixels;
}

// The longer side becomes maxSide, the other keeps the ratio (rounded, at least 1).
ImageSize scaledSize(ImageSize size, std::uint32_t maxSide) {
    const std::uint32_t longer = std::max(size.width, size.height);
    if (maxSide == 0 || longer <= maxSide) return size;
    const auto scale = [&](std::uint32_t side) {
        const std::uint64_t scaled = (std::uint64_t{side} * maxSide + longer / 2) / longer;
        return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, scaled));
    };
    return {scale(size.width), scale(size.height)};
}

// How the source pixels along one axis cover an output pixel: output pixel i averages the source
// interval [i * ratio, (i + 1) * ratio), each source pixel weighted by the part of it inside.
struct Coverage {
    std::uint32_t first = 0;     // first source pixel
    std::vector<float> weights;  // for first, first + 1, ...; they add up to 1
};

std::vector<Coverage> coverage(std::uint32_t from, std::uint32_t to) {
    std::vector<Coverage> result(to);
    const double ratio = static_cast<double>(from) / to;
    for (std::uint32_t i = 0; i < to; ++i) {
        const double begin = i * ratio;
        const double end = std::min<double>(from, (i + 1) * ratio);
        auto& c = result[i];
        c.first = static_cast<std::uint32_t>(begin);
        for (std::uint32_t s = c.first; s < from && s < end; ++s) {
            const double inside = std::min<double>(s + 1, end) - std::max<double>(s, begin);
            c.weights.push_back(static_cast<float>(std::max(0.0, inside) / ratio));
        }
    }
    return result;
}

// Area-averaging downscale, one source row at a time: each row is first narrowed, then added
// into the output rows it overlaps. With alpha, colours are weighted by it, so that transparent
// pixels do not darken their neighbours.
Pixels boxDownscale(const Pixels& source, ImageSize size) {
    const unsigned channels = source.channels;
    const bool alpha = channels == 4;
    const auto columns = coverage(source.size.width, size.width);
    const auto rows = coverage(source.size.height, size.height);

    Pixels out;
    out.size = size;
    out.channels = channels;
    out.data.resize(std::size_t{size.width} * size.height * channels);

    std::vector<float> narrowed(std::size_t{size.width} * channels);
    std::vector<float> sum(narrowed.size(), 0.0f);
    std::vector<float> pixel(channels);
    const std::size_t sourceStride = std::size_t{source.size.width} * channels;

    // Output row y takes source rows rows[y].first ... in turn.
    for (std::uint32_t y = 0; y < size.height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const auto& rowCover = rows[y];
        for (std::size_t k = 0; k < rowCover.weights.size(); ++k) {
            const unsigned char* line = source.data.data() + (rowCover.first + k) * sourceStride;
            for (std::uint32_t x = 0; x < size.width; ++x) {
                const auto& cover = columns[x];
                std::fill(pixel.begin(), pixel.end(), 0.0f);
                const unsigned char* p = line + std::size_t{cover.first} * channels;
                for (const float w : cover.weights) {
                    const float a = alpha ? p[3] * (w / 255.0f) : w;
                    for (unsigned c = 0; c < 3; ++c) pixel[c] += p[c] * a;
                    if (alpha) pixel[3] += p[3] * w;
                    p += channels;
                }
                float* target = &narrowed[std::size_t{x} * channels];
                std::copy(pixel.begin(), pixel.end(), target);
            }
            const float w = rowCover.weights[k];
            for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += narrowed[i] * w;
        }
        unsigned char* target = out.data.data() + std::size_t{y} * size.width * channels;
        for (std::uint32_t x = 0; x < size.width; ++x) {
            const float* s = &sum[std::size_t{x} * channels];
            // Colours were weighted by alpha/255 and alpha by 1: undo the first.
            const float colourScale = alpha ? (s[3] > 0.0f ? 255.0f / s[3] : 0.0f) : 1.0f;
            for (unsigned c = 0; c < channels; ++c) {
                const float value = c < 3 ? s[c] * colourScale : s[c];
                target[std::size_t{x} * channels + c] =
                    static_cast<unsigned char>(std::clamp(value + 0.5f, 0.0f, 255.0f));
            }
        }
    }
    return out;
}

std::optional<std::string> encodePng(const Pixels& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = pixels.size.width;
    image.height = pixels.size.height;
    image.format = pixels.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // Sized for the worst case, so the image is compressed once.
    std::string out(PNG_IMAGE_PNG_SIZE_MAX(image), '\0');
    png_alloc_size_t length = out.size();
    if (!png_image_write_to_memory(&image, out.data(), &length, 0, pixels.data.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// libjpeg reports errors through a function that must not return: it jumps back to the encoder.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void onJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void onJpegMessage(j_common_ptr) {}  // warnings and traces are not printed

// The compressed bytes land in libjpeg's own malloc'd buffer; the caller owns and frees it. The
// buffer and its length live outside this function so that they keep their values after a jump.
bool compressJpeg(const Pixels& pixels, int quality, unsigned char** buffer, unsigned long* length) {
    jpeg_compress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onJpegError;
    errors.manager.output_message = onJpegMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, length);
    info.image_width = pixels.size.width;
    info.image_height = pixels.size.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = std::size_t{pixels.size.width} * 3;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

std::optional<std::string> encodeJpeg(const Pixels& pixels, int quality) {
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    const bool done = compressJpeg(pixels, std::clamp(quality, 1, 100), &buffer, &length);
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
    if (!done || !buffer) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(buffer), length);
}

}  // namespace

std::optional<ImageSize> pngDimensions(std::string_view png) {
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    // Signature, then the IHDR chunk: length 13, type, width, height.
    if (png.size() < 24 || png.substr(0, 8) != kSignature || readBigEndian32(png, 8) != 13 ||
        png.substr(12, 4) != "IHDR")
        return std::nullopt;
    const ImageSize size{readBigEndian32(png, 16), readBigEndian32(png, 20)};
    constexpr std::uint32_t kLargest = 0x7FFFFFFF;  // the format's own bound
    if (size.width == 0 || size.height == 0 || size.width > kLargest || size.height > kLargest) return std::nullopt;
    return size;
}

std::string_view imageMimeType(ImageFormat format) {
    return format == ImageFormat::Jpeg ? "image/jpeg" : "image/png";
}

std::optional<EncodedImage> scaleDownPng(std::string_view png, std::uint32_t maxSide, ImageFormat format,
                                         int jpegQuality) {
    const auto header = pngDimensions(png);
    if (!header || std::uint64_t{header->width} * header->height > kMaxImagePixels) return std::nullopt;

    auto pixels = decodePng(png, format == ImageFormat::Jpeg);
    if (!pixels) return std::nullopt;
    const ImageSize size = scaledSize(pixels->size, maxSide);
    if (size == pixels->size && format == ImageFormat::Png) return EncodedImage{std::string(png), size};
    if (size != pixels->size) pixels = boxDownscale(*pixels, size);

    auto bytes = format == ImageFormat::Jpeg ? encodeJpeg(*pixels, jpegQuality) : encodePng(*pixels);
    if (!bytes) return std::nullopt;
    return EncodedImage{std::move(*bytes), size};
}

std::optional<RgbImage> decodePngRgb(std::string_view png) {
    const auto header = pngDimensions(png);
    if (!header || std::uint64_t{header->width} * header->height > kMaxImagePixels) return std::nullopt;
    auto pixels = decodePng(png, /*flattenAlpha=*/true);
    if (!pixels) return std::nullopt;
    return RgbImage{pixels->size, std::move(pixels->data)};
}

namespace {

// A PNG read row by row from memory, so that a scan can stop at the first row that tells.
struct RowReader {
    std::string_view bytes;
    std::size_t at = 0;
    std::vector<unsigned char> row;
    std::vector<unsigned char> firstPixel;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto& reader = *static_cast<RowReader*>(png_get_io_ptr(png));
    if (length > reader.bytes.size() - reader.at) png_error(png, "truncated");
    std::copy_n(reader.bytes.data() + reader.at, length, out);
    reader.at += length;
}

[[noreturn]] void onPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onPngWarning(png_structp, png_const_charp) {}  // nothing is printed

struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

enum class RowScan { oneColour, differs, unreadable, interlaced };

// Compares every pixel with the first one, row by row, and stops at the first that differs: a
// normal screen differs within its first rows, so the check costs almost nothing per capture.
RowScan scanRows(std::string_view bytes) {
    // Everything a jump back from libpng's error handler may see lives behind these two pointers,
    // which do not change after setjmp.
    const auto reader = std::make_unique<RowReader>();
    reader->bytes = bytes;
    const auto structs = std::make_unique<ReadStructs>();
    structs->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    if (!structs->png) return RowScan::unreadable;
    structs->info = png_create_info_struct(structs->png);
    if (!structs->info) return RowScan::unreadable;
    if (setjmp(png_jmpbuf(structs->png))) return RowScan::unreadable;

    png_set_read_fn(structs->png, reader.get(), readFromMemory);
    png_read_info(structs->png, structs->info);
    if (png_get_interlace_type(structs->png, structs->info) != PNG_INTERLACE_NONE) return RowScan::interlaced;
    png_set_expand(structs->png);
    png_set_strip_16(structs->png);
    png_set_gray_to_rgb(structs->png);
    png_read_update_info(structs->png, structs->info);
    const std::size_t channels = png_get_channels(structs->png, structs->info);
    const std::uint32_t height = png_get_image_height(structs->png, structs->info);
    reader->row.resize(png_get_rowbytes(structs->png, structs->info));
    for (std::uint32_t y = 0; y < height; ++y) {
        png_read_row(structs->png, reader->row.data(), nullptr);
        if (y == 0) reader->firstPixel.assign(reader->row.begin(), reader->row.begin() + channels);
        for (std::size_t at = 0; at + channels <= reader->row.size(); at += channels) {
            if (!std::equal(reader->firstPixel.begin(), reader->firstPixel.end(), reader->row.begin() + at))
                return RowScan::differs;
        }
    }
    return RowScan::oneColour;
}

}  // namespace

std::optional<bool> isOneColourPng(std::string_view png) {
    const auto header = pngDimensions(png);
    if (!header || std::uint64_t{header->width} * header->height > kMaxImagePixels) return std::nullopt;
    switch (scanRows(png)) {
        case RowScan::oneColour:
            return true;
        case RowScan::differs:
            return false;
        case RowScan::unreadable:
            return std::nullopt;
        case RowScan::interlaced:
            break;
    }
    // Interlaced pictures arrive in passes, not rows: those are decoded whole.
    const auto pixels = decodePng(png, false);
    if (!pixels) return std::nullopt;
    const auto& data = pixels->data;
    const std::size_t step = pixels->channels;
    for (std::size_t at = step; at + step <= data.size(); at += step) {
        if (!std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(step),
                        data.begin() + static_cast<std::ptrdiff_t>(at)))
            return false;
    }
    return true;
}

}  // namespace platform
