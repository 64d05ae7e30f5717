// The user card: one person's avatar, name, gender, position, department,
// signature and contact details, with a way into a chat, the frequent-contact
// switch and the enlarged avatar. It shows the roster store, asks the server
// for a fresh copy and shows the store again when that answer comes.
// Contact details are withheld from users of a lower level than the person.
//
// Run modally over a dimmed owner by its opener; result 6 asks for a chat,
// 1 closes. User-interface thread; the answers it listens to come on Ice
// threads and are handed over first.
#pragma once

#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <Ice/LocalObject.h>

#include <climits>
#include <memory>
#include <string>

namespace Quarn {
struct PersonInfo;
}

namespace DuiLib {

class CStatusIconUI;

// Whether a user of level own sees the contact details of a person of level
// shown.
inline bool ContactDetailsVisible(int own, int shown) { return !(own < shown); }
// The own level while the own record is not stored: the lowest, so that no
// details are shown before it is known.
constexpr int kUnknownOwnLevel = INT_MIN;

class CPoppuUserInforFrame : public WindowImplBase, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    static constexpr UINT kResultChat = 6;

    CPoppuUserInforFrame(int userId, HWND chatWnd, HWND closeA = nullptr, HWND closeB = nullptr);
    ~CPoppuUserInforFrame() override;

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    void OnClick(TNotifyUI& msg) override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;

    void ShowUserInfo();
    // Any thread.
    void OnSignalUserInfo(const Ice::LocalObjectPtr& cookie);
    void OnSignalUserIconChanged(int userId, bool success);

    int GetUserId() const { return m_userId; }

protected:
    LPCTSTR GetWindowClassName() const override { return L"CUserInforFrameClassName"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"myselfinforframe/xml/poppuuserinforframe.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT ResponseDefaultKeyEvent(WPARAM) override { return 0; }
    void OnFinalMessage(HWND hWnd) override;

private:
    void SetText(CControlUI* control, const std::string& utf8, bool tooltip);
    void ShowPerson(const Quarn::PersonInfo& person, int ownLevel);
    void OnUserInfoAnswer();
    void OnFrequentContactChanged();
    void ShowEnlargedAvatar();
    void Disconnect();

    int m_userId;
    HWND m_chatWnd;
    HWND m_closeA;
    HWND m_closeB;
    bool m_connected = false;
    // While the card itself selects the option, no request is sent.
    bool m_settingOption = false;
    std::shared_ptr<bool> m_alive;

    CStatusIconUI* m_icon = nullptr;
    CControlUI* m_name = nullptr;
    CControlUI* m_sex = nullptr;
    CControlUI* m_phone = nullptr;
    CControlUI* m_shortNum = nullptr;
    CControlUI* m_telephone = nullptr;
    CControlUI* m_mail = nullptr;
    CControlUI* m_job = nullptr;
    CControlUI* m_signature = nullptr;
    CControlUI* m_depart = nullptr;
    COptionUI* m_addContact = nullptr;
    CControlUI* m_signatureRow = nullptr;
    CButtonUI* m_chat = nullptr;
};

// The card for the user over owner, dimmed while it runs; its result.
UINT RunUserCard(HWND owner, int userId, HWND chatWnd, HWND closeA = nullptr, HWND closeB = nullptr);

} // namespace DuiLib
