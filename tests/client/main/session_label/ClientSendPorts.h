// A chat window's sending side without the window: the sender's ports over a
// client's real chat helper, message store and session manager, so that a
// test sends texts exactly the way a chat window does. What the window would
// show is recorded.
#pragma once

#include "main/session_frame/send/ChatSender.h"
#include "main/session_label/SessionManager.h"

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <string>
#include <utility>
#include <vector>

namespace ZelkTest {

// The sender calls back into this object for whatever it needs. Storing and requesting go to the
// real chat helper, and resending and pending texts to the session manager. Picture calls are
// refused or ignored, so only texts can be sent this way. What a window would display ends up in
// the public vectors for the test to inspect.
class ClientSendPorts : public Zelk::IChatSendPorts {
public:
    // The manager is kept by reference and the store as a plain pointer, so both must outlive this
    // object. The store may be null; the calls that read it then answer as if nothing were stored.
    ClientSendPorts(DuiLib::CSessionManager& manager, Zelk::ZelkChatMsgHelperPtr chat, Quarn::IZelkImmsgDB* store,
                    int type, int key, int ownId)
        : manager(manager), chat(std::move(chat)), store(store), type(type), key(key), ownId(ownId)
    {
    }

    // Sends a text (content type 4) as the chat window's send button does:
    // its message id and whether it went out.
    std::pair<std::string, bool> SendText(const std::string& content)
    {
        // While this runs, the sender calls the ports below; NoteOwnMsg adds the message id that
        // is returned here.
        const bool out = sender.SendText(Zelk::ChatSender::kRichContent, content, true, {});
        // The id is the latest one noted, or empty if none has been noted yet. It is returned
        // whether or not the text went out, so a test can look up a failed message too.
        return {noted.empty() ? std::string() : noted.back(), out};
    }

    int SessionType() const override { return type; }
    int SessionKey() const override { return key; }
    int SessionId() const override { return 0; }
    int OwnUserId() const override { return ownId; }
    bool IsMyDevice() const override { return myDevice; }
    std::string LocalUserConfig() override
    {
        std::string config;
        // A missing store and a missing entry give the same empty configuration.
        return store && store->GetLocalUserConfig(type, key, config) ? config : std::string();
    }
    // The order in the braces is that of ChatMsgKey: the session type first, then the id.
    double GetNewMsgIdx() override { return chat->GetNewMsgIdx({type, key}); }
    bool GetOwnPerson(std::string&, int&) override { return false; }
    std::string GroupName() override { return std::string(); }
    Zelk::ComposerFormat InputFormat() const override { return Zelk::ComposerFormat(); }
    int DeviceRegId() override { return 0; }
    int64_t Now() override { return static_cast<int64_t>(std::time(nullptr)); }
    // The local clock corrected by the client's known offset to the server, in seconds like Now().
    int64_t ServerNow() override { return Zelk::GetServerTimeOffset() + Now(); }
    int RecentSessionId() override
    {
        // Stays 0 if the manager does not fill in an id for this conversation.
        int id = 0;
        manager.OnRecentSessionId(type, key, id);
        return id;
    }
    bool StoredSessionId(int& id) override
    {
        bool found = false;
        const Quarn::SESSION_INFO stored = store ? store->GetSession(type, key, &found) : Quarn::SESSION_INFO();
        // The id is written only when a session was found, so on false the caller's value is
        // unchanged.
        if (found)
            id = stored.sessionID;
        return found;
    }

    bool SaveMessage(const Zelk::ChatMsgKey& k, Quarn::ChatMessage& record) override
    {
        return chat->SaveMessage(k, record);
    }
    bool ReadMessage(const Zelk::ChatMsgKey& k, double index, Quarn::ChatMessage& record) override
    {
        return chat->GetMessageByIdx(k, index, record);
    }
    bool UpdateMessage(const Zelk::ChatMsgKey& k, double index, const Quarn::ChatMessage& record) override
    {
        // The port receives a const record, so the helper is given a copy that it may modify;
        // changes it makes there do not reach the sender.
        Quarn::ChatMessage updated = record;
        return chat->UpdateMessage(k, index, updated);
    }
    bool SetSendTxtPicParam(const std::string&, const std::string&) override { return false; }
    bool GetSendTxtPicParam(const std::string&, std::string&) override { return false; }
    void DeleteSendTxtPicParam(const std::string&) override {}

    bool RequestUserMessage(const Zelk::SendUserMessageReqUI& k, const Zelk::SendUserMessageRequest& r) override
    {
        return chat->ReqSendUserMessage(k, r);
    }
    bool RequestGroupMessage(const Zelk::SendUserMessageReqUI& k, const Zelk::SendGroupMsgRequest& r) override
    {
        return chat->ReqSendGroupMessage(k, r);
    }
    void ResendText(const Zelk::SendUserMessageReqUI& k) override { manager.OnResendUserMsg(k); }
    void NotePendingText(const Zelk::SendUserMessageReqUI& k) override { manager.OnSendingUserMsg(k); }

    // Refusing the upload keeps pictures out of these tests; the remaining picture calls have
    // nothing to do as a result.
    bool UploadPicture(const std::map<std::string, std::wstring>&, std::vector<int>&) override { return false; }
    void KeepUploadedPicture(const std::string&, const std::wstring&) override {}
    void CancelUploads(const std::vector<int>&) override {}
    void RunPictureCheck(bool) override {}

    void NoteOwnMsg(const Zelk::SendUserMessageReqUI& k) override { noted.push_back(k.strMsgID); }
    // Statuses are added in the order they arrive, so a message whose status changes has several
    // entries.
    void ShowMsgStatus(const std::string& msgId, int status) override { statuses.emplace_back(msgId, status); }
    void ShowText(const Zelk::_tagUserMsg& record) override
    {
        shown.push_back(record.szMsgId);
        // The shown message is registered with the sender here, as part of displaying it;
        // recording the id alone would leave the sender without it.
        sender.Track(record.szMsgId);
    }

    DuiLib::CSessionManager& manager;
    Zelk::ZelkChatMsgHelperPtr chat;
    Quarn::IZelkImmsgDB* store;
    int type;
    int key;
    int ownId;
    bool myDevice = false;
    std::vector<std::string> noted;
    std::vector<std::string> shown;
    std::vector<std::pair<std::string, int>> statuses;
    // Must stay the last member. It is built with a reference to this object, and members are
    // initialised in the order of declaration, so the others exist by then and are destroyed only
    // after it.
    Zelk::ChatSender sender{*this};
};

} // namespace ZelkTest
