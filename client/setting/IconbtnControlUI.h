// A button that paints a small badge in its top-right corner (the settings
// window's update button shows one while a newer version is offered). Skin
// tag "IconbtnControl"; the attribute "notifications" sets the badge image.
#pragma once

#include <duilib/UIlib.h>

namespace DuiLib {

class CIconbtnControlUI : public CButtonUI {
public:
    static constexpr const wchar_t* kBadgeShown = L"file='share/image/notifications_small.png' corner='5,5,5,5'";
    static constexpr const wchar_t* kBadgeHidden = L"file='share/image/transparent.png' corner='5,5,5,5'";

    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintStatusImage(HDC hDC) override;

    // An empty text keeps the badge there is.
    void SetBadgeImage(const std::wstring& image);
    std::wstring GetBadgeImage() const { return m_badge; }
    void ShowNotificationBadge();
    void HideNotificationBadge();

private:
    std::wstring m_badge;
};

} // namespace DuiLib
