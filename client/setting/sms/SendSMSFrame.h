// The SMS compose window: one text sent as SMS through the server to people
// picked from the organisation and to typed phone numbers. Sending hides the
// window; the answer (or no answer in time) closes it with a pop-up, or shows
// it again with the failure. User-interface thread; the answer arrives on an
// Ice thread and is posted to the window.
#pragma once

#include "main/contacts_list/contactslist/SelMemberTreeUI.h"
#include "setting/sms/SmsDraft.h"

#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DuiLib {

// A person as a picked row shows him.
struct SmsPickedPerson {
    int departmentId = 0;
    std::wstring name;
    std::wstring avatar;
};

// What the window needs of the rest of the client; DefaultSmsServices() are
// the program's, tests pass their own.
struct SmsComposerServices {
    // "zelk_perm_send_sms_total"; 0 when absent (no limit).
    std::function<int()> limit;
    // Runs the member picker modally over parent; false when nothing was picked.
    std::function<bool(HWND parent, std::vector<int>& userIds)> pickPeople;
    // The roster store's record; the name stays empty for an unknown person.
    std::function<SmsPickedPerson(int userId)> person;
    // Runs the batch input modally over parent: its result and the numbers.
    std::function<UINT(HWND parent, std::vector<std::wstring>& numbers)> batchInput;
    // Device, user, ticket, corporation and the sender's own name.
    std::function<void(Zelk::SendSmsRequest& request)> fillSender;
    // Hands the request to the server under the tag its answer will carry;
    // false when it could not go out.
    std::function<bool(int tag, const Zelk::SendSmsRequest& request)> send;
    // The result pop-up over owner (modal); closeSoon starts its show timer.
    std::function<void(HWND owner, const std::wstring& text, bool closeSoon)> resultTip;
};

SmsComposerServices DefaultSmsServices();
// The member picker that "btn_add_contact" opens; without one the button does
// nothing (typed numbers and the batch input work alone).
void SetSmsMemberPicker(std::function<bool(HWND parent, std::vector<int>& userIds)> picker);

class CSendSMSFrame : public WindowImplBase, public sigslot::has_slots<> {
public:
    static constexpr UINT_PTR kTimerHideTip = 5558;
    static constexpr UINT kTipMs = 5000;
    // No answer in this time counts as a failed send.
    static constexpr UINT_PTR kTimerAnswer = 5559;
    static constexpr UINT kAnswerMs = 30000;
    static constexpr UINT kMsgIgnored = 5400;
    static constexpr UINT kMsgSyncSessionList = 5401;
    // The tag of the first send of the process; each send takes the next one,
    // so that an answer tells which send it belongs to.
    static constexpr int kSendTag = 1;
    static constexpr const wchar_t* kPhoneItemPrefix = L"Phone_Number_Contact_";

    explicit CSendSMSFrame(HWND owner, SmsComposerServices services = DefaultSmsServices());
    ~CSendSMSFrame() override;

    // Adds phone items for numbers not yet listed (cut to 255 characters).
    void AddTypedNumbers(const std::vector<std::wstring>& numbers);
    // Adds person rows for people not yet picked.
    void AddPickedPeople(const std::vector<int>& userIds);
    const std::vector<int>& PickedIds() const { return m_pickedIds; }
    // The phone items in list order.
    std::vector<TypedReceiver> TypedReceivers() const;
    // The tip bubble's text while it is shown, else empty.
    std::wstring GetTipText() const;
    bool IsSending() const { return m_sending; }

    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"SendSMSFrame"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"sendSMS/xml/SendSMSFrame.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    void OnSendSms(int tag, bool succeeded);
    void Send();
    // The answer of the send with the tag; an answer of another send (late,
    // after the time-out) is not this one's.
    void Answered(int tag, bool succeeded);
    void ShowTip(const std::wstring& text);
    bool AddPhoneItem(const std::wstring& number);
    void Disconnect();

    HWND m_owner;
    SmsComposerServices m_services;
    CTreeLayoutUI* m_tree = nullptr;
    std::unique_ptr<CSelMemberTreeUI> m_treeHelper;
    std::vector<int> m_pickedIds;
    std::vector<std::string> m_numbers;
    std::vector<std::wstring> m_names;
    int m_limit = 0;
    bool m_sending = false;
    int m_sendTag = 0; // of the send awaiting its answer
    bool m_connected = false;
};

// Runs the compose window modally over the main window (the add menu's
// "send SMS").
void ShowSendSmsFrame(HWND mainWnd);

} // namespace DuiLib
