// The list of chosen members beside the roster picker of the group dialogs:
// one row per person or department, each with its delete button.
//
// User-interface thread.
#pragma once

#include <duilib/UIlib.h>

namespace DuiLib {

// The record the roster picker reports and the selection list shows.
struct SelectedMember {
    int id = 0;
    int kind = 0; // 2 person, 1 department
    CDuiString name;
    CDuiString avatar;
};

class CSelMemberLayoutUI : public CListUI, public IDialogBuilderCallback {
public:
    // The host window scrolls the list to its end when this timer fires.
    static constexpr UINT_PTR kScrollTimer = 66888869;

    LPCTSTR GetClass() const override { return L"CSelMemberLayoutUI"; }
    void* GetInterface(const std::wstring& name) override;
    void DoInit() override;
    CControlUI* CreateControl(LPCTSTR) override { return nullptr; }

    // The new row, or null when the row markup could not be built.
    CControlUI* AddItem(const SelectedMember& member);
    CControlUI* FindItem(int id, int kind) const;
    void RemoveItem(CControlUI* row);
    int GetItemCount() const { return GetCount(); }

    // The row a control inside it belongs to, with its id and kind; null
    // when the control is in no row.
    static CControlUI* RowOf(CControlUI* control, int& id, int& kind);
    static std::wstring RowName(int id, int kind);

private:
    CDialogBuilder m_rowBuilder;
};

} // namespace DuiLib
