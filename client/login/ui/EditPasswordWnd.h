// The change-password window of the logged-in user. Result 1: the password
// was changed; 0: closed without a change.
#pragma once

#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <memory>

namespace DuiLib {

class CEditPasswordWnd : public WindowImplBase, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    CEditPasswordWnd();
    ~CEditPasswordWnd() override;

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    void OnClick(TNotifyUI& msg) override;

    // The answer to the change request; any thread.
    void OnModifyPassword(int code);

protected:
    LPCTSTR GetWindowClassName() const override { return L"CEditPasswordWnd"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"editpassword/xml/editpassword.xml"; }
    LRESULT OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;

private:
    void Submit();
    // style: the message box's (kMessageBoxNotice for a success).
    void Tell(const wchar_t* text, int style = 0);
    void UpdateOkButton();

    CEditUI* m_old = nullptr;
    CEditUI* m_new = nullptr;
    CEditUI* m_repeated = nullptr;
    CButtonUI* m_ok = nullptr;
    std::shared_ptr<bool> m_alive;
    bool m_connected = false;
};

} // namespace DuiLib
