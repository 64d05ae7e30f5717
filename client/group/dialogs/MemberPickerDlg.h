// What the group dialogs that embed the roster picker share: the picker in
// "childwnd_roster", the list of chosen members in "layout_selmem" with its
// count label and delete buttons, and Escape that does not close them.
//
// User-interface thread; the picker reports ticks on that thread.
#pragma once

#include "group/RosterWndUI.h"
#include "group/SelMemberLayoutUI.h"

#include <duilib/UIlib.h>

#include <memory>
#include <string>

namespace DuiLib {

struct PickerOptions {
    int startDept = 0;
    bool personsSelectable = true;
    bool searchShown = true;
    int searchHostOption = 0;
    bool departmentsSelectable = false;
    bool cardOnClick = false;
    void* cardData = nullptr;
    HWND cardWindow = nullptr;
    std::wstring windowName;
};

class CMemberPickerDlg : public WindowImplBase, public IRosterWndUIResponse {
public:
    ~CMemberPickerDlg() override;

    CSelMemberLayoutUI* GetSelectionList() const { return m_selLayout; }
    CRosterWndUI* GetPicker() const { return m_picker.get(); }

    // The picker's tick: the signed-in user is never listed; a new tick
    // adds a row, an untick removes it.
    void OnSelectionChanged(const RosterSelection* selection, const bool* selected) override;

protected:
    // rosterLogic null: the process-wide roster worker.
    explicit CMemberPickerDlg(IRosterWndUILogic* rosterLogic);

    CControlUI* CreateControl(LPCTSTR pstrClass) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM w) override;
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;
    void OnClick(TNotifyUI& msg) override;

    // Creates the picker into "childwnd_roster"; false when the host is
    // missing or the window cannot be made.
    bool EmbedPicker(const PickerOptions& options);
    // "lab_count" shows how many members are listed.
    void UpdateCount();
    // Lists a member; false when it was listed already.
    bool ListMember(const SelectedMember& member);

    virtual void OnMemberAdded(int, int) {}
    virtual void OnMemberRemoved(int, int) {}
    // The dialog's own buttons; the delete buttons are handled here.
    virtual void OnButton(const std::wstring&, TNotifyUI&) {}

    CSelMemberLayoutUI* m_selLayout = nullptr;

private:
    void OnDeleteRow(CControlUI* button);

    IRosterWndUILogic* m_rosterLogic;
    std::unique_ptr<CRosterWndUI> m_picker;
};

} // namespace DuiLib
