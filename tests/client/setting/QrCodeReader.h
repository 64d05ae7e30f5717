// Reads QR codes back from a picture, as a phone's camera would (zbar).
#pragma once

#include <QImage>

#include <zbar.h>

#include <string>
#include <vector>

namespace ZelkTest {

// The texts of the QR codes in the picture.
inline std::vector<std::string> ReadQrCodes(const QImage& source)
{
    const QImage picture = source.convertToFormat(QImage::Format_Grayscale8);
    std::vector<std::string> out;
    if (picture.isNull())
        return out;
    const int width = picture.width();
    const int height = picture.height();
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        std::copy(picture.constScanLine(y), picture.constScanLine(y) + width,
                  pixels.begin() + static_cast<std::ptrdiff_t>(y) * width);
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image image(static_cast<unsigned>(width), static_cast<unsigned>(height), "Y800", pixels.data(),
                      pixels.size());
    scanner.scan(image);
    for (zbar::Image::SymbolIterator symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol)
        out.push_back(symbol->get_data());
    return out;
}

} // namespace ZelkTest
