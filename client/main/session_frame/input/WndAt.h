// The member list under the caret of a group chat's input after "@": the
// chat window moves it, gives it the filter typed after "@", and inserts the
// member chosen here. It never takes the focus from the input.
#pragma once

#include <duilib/UIlib.h>

#include <ZelkSlice/ZelkTypes.h>

#include <string>
#include <vector>

namespace DuiLib {

// Sent when a row is clicked: wParam points to the chosen AtMemberEntry
// (valid during the send).
constexpr UINT UM_AT_SELECTED = 0x1521;
// Posted when the pop-up gets the keyboard focus: the input takes it back.
constexpr UINT UM_AT_FOCUS_BACK = 0x1522;

struct AtMemberEntry {
    std::wstring name;
    int userId = 0;
    int userType = 0;
    std::string spelling; // the full pinyin spelling, UTF-8
};

class CWndAt : public WindowImplBase {
public:
    static const int kRowHeight = 20;

    CWndAt(HWND owner, int maximum);
    ~CWndAt() override;

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;

    void ShowMembers(const Zelk::GroupMemberExSeq& members, const std::vector<int>& excluded);
    void FilterMembers(const std::wstring& filter, const Zelk::GroupMemberExSeq& members,
                       const std::vector<int>& excluded);
    void FillList(const std::wstring& filter, const std::vector<AtMemberEntry>& entries);
    void SelectPrevious();
    void SelectNext();
    // The selected row's name with its member's id and type; an empty name
    // (and the outputs untouched) when no row is selected.
    std::wstring GetSelectedMember(int& userId, int& userType) const;

    const std::vector<AtMemberEntry>& GetEntries() const { return m_entries; }
    CListUI* GetList() const { return m_list; }

    static std::vector<AtMemberEntry> MakeEntries(const Zelk::GroupMemberExSeq& members,
                                                  const std::vector<int>& excluded);

protected:
    LPCTSTR GetWindowClassName() const override { return L"ZelkAtClassName"; }
    std::wstring GetSkinFolder() override { return L"Res\\"; }
    std::wstring GetSkinFile() override { return L"main\\xml\\session\\WndAt.xml"; }
    UINT GetResourceType() const override { return 1; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT OnSetFocus(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;

private:
    const AtMemberEntry* SelectedEntry() const;

    HWND m_owner;
    std::vector<AtMemberEntry> m_entries;
    bool m_initialised = false;
    CListUI* m_list = nullptr;
    std::wstring m_filter;
    int m_maximum;
};

} // namespace DuiLib
