#pragma once
// The benchmarks' PNG writer: libpng's default compression and filters, each row handed
// over by the caller, and the ICC profile in iCCP when one is given.
#include <QByteArray>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <png.h>

inline QByteArray WriteBenchPng(int width, int height, int colourType, const std::function<const png_byte*(int y)>& row,
                                const QByteArray& icc = QByteArray())
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "libpng could not write the test picture\n");
        std::exit(1);
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<QByteArray*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), qsizetype(length));
        },
        [](png_structp) {});
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!icc.isEmpty())
        png_set_iCCP(png, info, "ICC", PNG_COMPRESSION_TYPE_BASE, reinterpret_cast<png_const_bytep>(icc.constData()),
                     png_uint_32(icc.size()));
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}
