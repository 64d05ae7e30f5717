// Small controls that the client's skins create by tag through the windows'
// control factories.
#pragma once

#include <duilib/UIlib.h>

#include <QImage>

#include <memory>
#include <string>

namespace DuiLib {

// An option with a notification badge in its top right corner.
class COptionNumUI : public COptionUI {
public:
    LPCTSTR GetClass() const override { return L"OptionNumUI"; }
    void* GetInterface(const std::wstring& name) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    // An empty description keeps the badge that is there.
    void SetNotifications(const std::wstring& image);
    std::wstring GetNotifications() const { return m_notifications; }
    void ShowNotifyBadge();
    void HideNotifyBadge();
    void PaintStatusImage(HDC hDC) override;

private:
    std::wstring m_notifications;
};

// A module button of the main window's bar, with an optional badge.
class CXaroButtonUI : public CButtonUI {
public:
    LPCTSTR GetClass() const override { return L"XaroButtonUI"; }
    void SetBadgeVisible(bool visible);
    bool IsBadgeVisible() const { return m_badgeVisible; }
    void PaintStatusImage(HDC hDC) override;

private:
    bool m_badgeVisible = false;
};

// A tab layout that switches pages without moving the focus and without the
// tab-selection notification.
class CTabLayoutExUI : public CTabLayoutUI {
public:
    LPCTSTR GetClass() const override { return L"TabLayoutExUI"; }
    void* GetInterface(const std::wstring& name) override;
    bool SelectItem(int index, bool bTriggerEvent = true) override;
    using CTabLayoutUI::SelectItem;
};

// The corporation logo: a picture file drawn scaled into the control.
class CLogImageUI : public CControlUI {
public:
    LPCTSTR GetClass() const override { return L"LogImageUI"; }
    void* GetInterface(const std::wstring& name) override;
    bool LoadImageFile(const std::wstring& path);
    bool HasImage() const { return m_image != nullptr; }
    void PaintBkImage(HDC hDC) override;

private:
    std::unique_ptr<QImage> m_image;
};

// "left", "right", anything else centres.
void SetLabelTextAlign(CLabelUI* label, const std::wstring& align);

} // namespace DuiLib
