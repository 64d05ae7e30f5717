/*
 * Turns a text into a greyscale PNG in memory: libqrencode lays out the modules, and libpng writes
 * them row by row through AppendBytes into the vector that is returned.
 */
#include "QrPicture.h"

#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace ZelkStandIn {

namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

} // namespace

std::vector<unsigned char> QrPng(const std::string& text, int size)
{
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        return {};
    const int quiet = 4;
    const int modules = code->width + 2 * quiet;
    // Rounds down, so the side is seldom exactly size: 29 modules make 37 with the quiet zone, and
    // a size of 200 gives a scale of 5 and a side of 185.
    const int scale = std::max(1, size / modules);
    const int side = modules * scale;

    std::vector<unsigned char> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    std::vector<png_byte> row(static_cast<size_t>(side));
    // libpng reports an error by jumping back to here. The vectors are built before this point, so
    // the jump skips none of their destructors.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, &AppendBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < side; ++y) {
        const int my = y / scale - quiet;
        for (int x = 0; x < side; ++x) {
            const int mx = x / scale - quiet;
            // The lowest bit of a module's byte is set for dark; the quiet zone lies outside the
            // code and stays white.
            const bool dark = mx >= 0 && my >= 0 && mx < code->width && my < code->width &&
                              (code->data[my * code->width + mx] & 1);
            row[static_cast<size_t>(x)] = dark ? 0 : 255;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace ZelkStandIn
