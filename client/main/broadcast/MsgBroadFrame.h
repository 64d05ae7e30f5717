// The broadcast composer: a plain text and its recipients (persons and whole
// departments). Sending hands the broadcast to the session manager over the
// signal hub and hides the window; the send's result closes it, or shows it
// again with the failure.
#pragma once

#include "main/broadcast/BroadcastContent.h"

#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <functional>
#include <string>
#include <vector>

namespace DuiLib {

// What the member picker hands back.
struct BroadcastPick {
    std::vector<int> userIds;
    std::vector<int> departmentIds;
};

// What the composer needs of the rest of the client; the program's are the
// defaults (DefaultComposerServices), tests pass their own.
struct BroadcastComposerServices {
    std::function<bool()> hasRight;   // the user's broadcast right
    std::function<bool()> isOffline;  // the user's own PC presence is offline
    std::function<int()> ownUserId;
    // Runs the member picker modally over parent; false when nothing was picked.
    std::function<bool(HWND parent, BroadcastPick& pick)> pickMembers;
    std::function<std::wstring(int userId)> personName;
    std::function<std::wstring(int departmentId)> departmentName;
};

BroadcastComposerServices DefaultComposerServices();
// The member picker the composer opens (the shared picker installs itself
// here); without one, adding recipients does nothing.
void SetBroadcastMemberPicker(std::function<bool(HWND parent, BroadcastPick& pick)> picker);

class CMsgBroadFrame : public WindowImplBase, public sigslot::has_slots<> {
public:
    explicit CMsgBroadFrame(BroadcastComposerServices services = DefaultComposerServices());
    ~CMsgBroadFrame() override;

    struct Recipient {
        bool department = false;
        int id = 0;
        std::wstring name;
    };
    const std::vector<Recipient>& Recipients() const { return m_recipients; }
    void AddRecipients(const BroadcastPick& pick);
    void RemoveRecipient(bool department, int id);
    // The tip bubble's text while it is shown, else empty.
    std::wstring GetTipText() const;

    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;

    static constexpr UINT_PTR kTimerHideTip = 5558;
    static constexpr UINT_PTR kTimerWatchdog = 12345;
    static constexpr UINT kTipMs = 5000;
    static constexpr UINT kWatchdogMs = 30000;
    static constexpr UINT kMsgIgnored = 5383;

protected:
    LPCTSTR GetWindowClassName() const override { return L"CMySelfInforFrameClassName"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"main/xml/session/MsgBroadFrame.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    void OnBroadcastResult(const std::string& textId, const bool& succeeded);
    void Send();
    void ShowTip(const std::wstring& text);
    // Ends a send that did not go through: the window comes back with its input.
    void SendFailed(const std::wstring& tip);
    void RebuildRecipientList();

    BroadcastComposerServices m_services;
    CRichEditUI* m_text = nullptr;
    CContainerUI* m_tree = nullptr;
    std::vector<Recipient> m_recipients;
    std::vector<int> m_otherIds; // never filled here; the request carries it
    bool m_sending = false;
    std::string m_sendId; // the text id of the send awaited
    bool m_connected = false;
};

// Runs the composer modally over parent (the main window's add menu).
void ShowBroadcastComposer(HWND parent);

} // namespace DuiLib
