// A person's or group's head picture for the skins' "StatusIcon" tag: drawn
// into a rectangle with rounded corners, and in grey while the person is
// offline (status 3). Without a picture the skin's background image (the
// default head) shows. User-interface thread.
#pragma once

#include <duilib/UIlib.h>

#include <QImage>

#include <cstddef>
#include <memory>
#include <string>

namespace DuiLib {

class CStatusIconUI : public CButtonUI {
public:
    static constexpr int kOfflineStatus = 3;
    static constexpr int kDefaultCornerSize = 5;

    ~CStatusIconUI() override;
    LPCTSTR GetClass() const override { return L"StatusIconUI"; }
    void* GetInterface(const std::wstring& name) override;
    UINT GetControlFlags() const override;
    // "roundwidth" and "roundheight" both set the corner size.
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintBkImage(HDC hDC) override;

    // Loads the picture. When the file cannot be read or decoded the
    // background image goes too, so nothing is drawn: a wrong head is worse
    // than none.
    bool SetIconFile(const std::wstring& path);
    std::wstring GetIconFile() const { return m_iconFile; }
    bool HasIcon() const { return m_image != nullptr; }
    void SetStatus(int status);
    int GetStatus() const { return m_status; }
    int GetCornerSize() const { return m_cornerSize; }

    // The whole file, decoded; null when it is missing, empty, read short or
    // no picture.
    static std::unique_ptr<QImage> LoadImageFromFile(const std::wstring& path);
    static std::unique_ptr<QImage> LoadImageFromMemory(const void* data, size_t size);

private:
    std::wstring m_iconFile;
    int m_status = 0;
    int m_cornerSize = kDefaultCornerSize;
    std::unique_ptr<QImage> m_image;
    // The grey form, made once per picture on first use.
    QImage m_grey;
};

// Each of red, green and blue becomes 0.3 R + 0.59 G + 0.11 B of the source;
// alpha stays.
QImage GreyScale(const QImage& source);

} // namespace DuiLib
