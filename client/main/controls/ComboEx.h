// An editable drop-down list: an edit box, a drop button and a pop-up list
// whose rows carry an icon, a text and a delete button.
#pragma once

#include <duilib/UIlib.h>

#include <string>
#include <vector>

namespace DuiLib {

class CComboEx;

// A horizontal layout with normal, hot and focused pictures.
class CMyHorizontalLayoutUI : public CHorizontalLayoutUI {
public:
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintStatusImage(HDC hDC) override;
    void SetHot(bool hot);
    bool IsHot() const { return m_hot; }

protected:
    std::wstring m_normalImage, m_hotImage, m_focusedImage;
    bool m_hot = false;
};

// A list row that tells its window when the mouse enters it.
class CMyListContainerElementUI : public CListContainerElementUI {
public:
    void DoEvent(TEventUI& event) override;
};

// The pop-up list of a CComboEx; exists only while the list is open.
class CDropWnd : public CWindowWnd, public INotifyUI {
public:
    explicit CDropWnd(CComboEx* owner);
    ~CDropWnd() override;

    struct Item {
        std::wstring icon, text;
        bool deleteVisible = true;
        int tag = 0;
    };
    void FillList(const std::vector<Item>& items, int selection, const std::wstring& deleteImage, int itemHeight,
                  int iconWidth, int deleteWidth);
    void ApplyScrollBarStyle(const std::wstring& style);
    CListUI* GetList() const { return m_list; }
    // The combo is going away before the window.
    void Detach() { m_owner = nullptr; }
    void Notify(TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"DropWnd"; }
    void OnFinalMessage(HWND) override;

private:
    CControlUI* CreateItem(const Item& item, const std::wstring& deleteImage, int itemHeight, int iconWidth,
                           int deleteWidth);
    CPaintManagerUI m_pm;
    CComboEx* m_owner;
    CListUI* m_list = nullptr;
};

class CComboEx : public CMyHorizontalLayoutUI {
public:
    CComboEx();
    ~CComboEx() override;

    LPCTSTR GetClass() const override { return L"ComboEx"; }
    void* GetInterface(const std::wstring& name) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void DoInit() override;
    void DoEvent(TEventUI& event) override;

    void AddItem(const std::wstring& icon, const std::wstring& text, bool deleteVisible, int tag, int index,
                 bool select);
    void RemoveAllItems();
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    std::wstring GetItemText(int index) const;
    void SetEditText(const std::wstring& text);
    std::wstring GetEditText() const;
    CEditUI* GetEdit() const { return m_edit; }
    COptionUI* GetDropButton() const { return m_drop; }
    void ShowEditBalloonTip(const std::wstring& text);
    int GetItemHeight() const { return m_itemHeight; }
    void SetDropHeight(int height);
    int GetDropHeight() const { return m_dropHeight; }
    void SetIconWidth(int width) { m_iconWidth = width; }
    int GetIconWidth() const { return m_iconWidth; }
    void SelectItem(int index);
    void SendDeleteClicked(int index);
    CDropWnd* GetDropWnd() const { return m_dropWnd; }

    // The drop button's selection changed: open or close the list.
    void OnOptionEvent(bool selected);
    // The drop window is gone (closed by itself or by us); it deletes itself.
    void DropWndGone(CDropWnd* wnd);

private:
    void Rebuild(int selection);
    int IndexOfEditText() const;

    CEditUI* m_edit;
    COptionUI* m_drop;
    bool m_childrenAdded = false;
    CDropWnd* m_dropWnd = nullptr;
    std::vector<CDropWnd::Item> m_items;
    int m_itemHeight = 30;
    int m_dropHeight = 100;
    int m_iconWidth = 30;
    int m_deleteWidth = 30;
    std::wstring m_deleteImage;
    std::wstring m_scrollStyle;
};

} // namespace DuiLib
