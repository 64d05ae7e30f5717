// The enlarged avatar: one picture in a window sized to it within a minimum
// and a maximum, with 30 pixels below for the close bar. The user card opens
// it modally. User-interface thread only.
#pragma once

#include <duilib/UIlib.h>

#include <QImage>

namespace DuiLib {

class CWndShowUserIcon : public WindowImplBase {
public:
    CWndShowUserIcon(const std::wstring& picture, SIZE minimum, SIZE maximum);
    ~CWndShowUserIcon() override;

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;

    // The window's size for a picture of image: scaled down into maximum
    // (keeping the aspect ratio), each side raised to its minimum, then extra
    // added. A picture, or a maximum, with a side of 0 gives the picture's
    // own size.
    static SIZE CalcWindowSize(SIZE extra, SIZE image, SIZE minimum, SIZE maximum);

protected:
    LPCTSTR GetWindowClassName() const override { return L"CWndShowUserIcon"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"myselfinforframe/xml/show_user_icon.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }

private:
    std::wstring m_picture;
    SIZE m_minimum;
    SIZE m_maximum;
    QImage m_image;
};

} // namespace DuiLib
