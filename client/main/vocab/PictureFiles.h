// Picture files: writers by format, loading, sizes, scaled and grey copies
// and the head picture's companions, for the chat window, the transfers, the
// history page and the profile window alike.
#pragma once

#include <duilib/UIDefs.h>

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <memory>
#include <string>

namespace DuiLib {

// Picture writers, named by the format they write ("png", "bmp", ...).
bool GetEncoderClsid(const std::string& mimeType, std::string& format);
// ".png" (any case) → "png"; empty when no writer has that extension.
std::string GetEncoderClsidByExtension(const std::wstring& extension);

// bytes written beside target and renamed over it once all of them are on
// the disk; false (a full disk, no such folder) leaves no file behind, and
// the file at target, if any, as it was.
bool WriteReplacing(const std::wstring& target, const QByteArray& bytes);
// image in format ("png", "bmp": a bitmap with transparency is written as
// PNG) through WriteReplacing.
bool SaveImageReplacing(const QImage& image, const std::wstring& target, const char* format, int quality);

bool SaveImageAsPng(const std::wstring& source, const std::wstring& target, int quality);
// 32 lower-case hexadecimal digits.
std::wstring NewGuidName();
// folder / a new GUID name + extension (".png").
std::wstring NewGuidPath(const std::wstring& folder, const std::wstring& extension);
// A new GUID name + ".png" in folder.
bool SaveImageWithGuidName(const QImage& bitmap, const std::wstring& folder, std::wstring& path);

std::unique_ptr<QImage> LoadImageFromMemory(const void* bytes, std::size_t length);
std::unique_ptr<QImage> LoadImageFromFile(const std::wstring& path);
bool GetImageDimensions(const std::wstring& path, int& width, int& height);
// The display size in the history page: at most 200 by 100, never larger
// than the picture; 200 by 100 for a file that is no picture.
SIZE GetThumbSize(const std::wstring& path);
// Written as BMP whatever the target's extension.
bool ScaleImageData(const void* bytes, std::size_t length, const std::wstring& target, int width, int height,
                    int quality);
bool ScaleImageFile(const std::wstring& source, const std::wstring& target, int width, int height, int quality);
bool GrayImageData(const void* bytes, std::size_t length, const std::wstring& target, int quality);
// The companions the lists draw beside a person's head picture at head: the
// 16 by 16 "_small" and the grey "_gray" (offline). The pictures drawn
// before from these names are forgotten, so every view shows the new ones.
bool WriteHeadVariants(const void* bytes, std::size_t length, const std::wstring& head);

} // namespace DuiLib
