// The windows message routing drives, as recording fakes: one chat window
// shared by every session, and a recent list that keeps the nodes the test
// puts in and updates them as the session manager asks. User-interface
// thread only.
#pragma once

#include "main/session_label/ISessionRouting.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace ZelkTest {
namespace Routing {

using namespace Zelk;

using Calls = std::vector<std::string>;

// The fakes write down the calls message routing makes as short strings, which tests then search
// by full text or by prefix. All state lives in a ViewState owned by the test: the view answers
// from it and logs to calls, while its one chat window logs to windowCalls. View and window only
// hold pointers into it, so it has to outlive them. Because the view can be handed over to a
// session manager, tests set up and inspect the ViewState instead of the view.
inline bool Has(const Calls& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

inline bool HasPrefix(const Calls& calls, const std::string& prefix)
{
    // rfind starting at 0 can match only at the start of the string. The prefix "InsertMsg" also
    // finds "InsertMsgEx:a", so the colon is needed to mean the one call.
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// Entries are the method's name, a colon and the id or value. Overrides with an empty body leave
// no entry, so an empty log does not prove that they were not called.
class FakeWindow : public IChatWindow {
public:
    explicit FakeWindow(Calls* calls) : m_calls(calls) {}
    void AddMsgInfo(const std::string& id, double, int, int, int, int) override { Log("AddMsgInfo:" + id); }
    void UpdateMsgInfo(const std::string& id, double, int msgID, int) override
    {
        Log("UpdateMsgInfo:" + id + ":" + std::to_string(msgID));
    }
    void InsertMsgEx(const _tagUserMsg& r) override { Log("InsertMsgEx:" + r.szMsgId); }
    void InsertMsg(const _tagUserMsg& r) override { Log("InsertMsg:" + r.szMsgId); }
    void SetInputFocus() override {}
    void AddFailSignature(const SendUserMessageReqUI& r) override { Log("AddFailSignature:" + r.strMsgID); }
    void SendMsgFailure(const SendUserMessageReqUI& r) override { Log("SendMsgFailure:" + r.strMsgID); }
    void IsCanSession(bool oneToOne) override { Log(std::string("IsCanSession:") + (oneToOne ? "1" : "0")); }
    void RemoveSendTxtPicParam(const std::string&) override {}
    void ReplaceMsgsTime(const std::string&, const std::string&, const std::string&) override {}
    void SetSendMsgStatus(const std::string& id) override { Log("SetSendMsgStatus:" + id); }
    void SetLastMsgIdx(int idx) override { Log("SetLastMsgIdx:" + std::to_string(idx)); }
    void SetMsgStatus(const _tagUserMsg&, int) override {}
    void SetCancelMessageStatus(int msgID, int, int, const std::string&, int) override
    {
        Log("SetCancelMessageStatus:" + std::to_string(msgID));
    }
    void CloseAllUploads() override { Log("CloseAllUploads"); }
    void OnReqCancelMessage(const CancelMessageReqUI&, const CancelMessageResponse&) override {}
    void OnReqCancelMessageByAdmin(const CancelMessageReqUI&, const CancelMessageByAdminResponse&) override {}

private:
    void Log(const std::string& call) { m_calls->push_back(call); }
    Calls* m_calls;
};

// The recent list, session layout and main window: one node per session
// the test puts in, updated as the manager asks.
struct ViewState {
    // Keyed by session type and session key, the pair the manager looks up with.
    std::map<std::pair<int, int>, Quarn::SESSION_INFO> nodes;
    // A negative type means that nothing is selected.
    std::pair<int, int> selected{-1, -1};
    bool showing = false;
    // When false, FindSessionFrame returns null, as for a session without a chat window.
    bool hasWindow = true;
    Calls calls;
    Calls windowCalls;
    std::wstring atText; // the last one set
};

class FakeView : public ISessionRoutingView {
public:
    explicit FakeView(ViewState* state) : m_state(state), m_window(&state->windowCalls) {}
    IChatWindow* FindSessionFrame(int, int) override { return m_state->hasWindow ? &m_window : nullptr; }
    bool FindRecentItem(int type, int key, Quarn::SESSION_INFO& record) override
    {
        // A missing node leaves the caller's record as it was.
        auto it = m_state->nodes.find({type, key});
        if (it == m_state->nodes.end())
            return false;
        record = it->second;
        return true;
    }
    bool GetSelectedItem(int& type, int& key) override
    {
        // Both values are written even if nothing is selected; only the return value tells.
        type = m_state->selected.first;
        key = m_state->selected.second;
        return type >= 0;
    }
    void SetAtText(int type, int key, const std::wstring& text) override
    {
        m_state->atText = text;
        m_state->calls.push_back("SetAtText:" + std::to_string(type) + ":" + std::to_string(key));
    }
    // The node is matched by type, typeID and creater because the call passes no key. A record
    // that matches no node adds none, yet the call is still logged.
    void UpdateRecentItem(const Quarn::SESSION_INFO& record, bool, bool, bool) override
    {
        // The record is a copy of a node's, changed.
        for (auto& node : m_state->nodes)
            if (node.second.sessionType == record.sessionType && node.second.typeID == record.typeID &&
                node.second.creater == record.creater)
                node.second = record;
        m_state->calls.push_back("UpdateRecentItem");
    }
    void SortRecentItem(int, int, bool, bool) override { m_state->calls.push_back("SortRecentItem"); }
    bool IsMainWindowShowingSessions() override { return m_state->showing; }
    bool IsMainWindowForeground() override { return true; }
    void FlashMainWindow() override {}
    void RefreshTraySession(int type, int key) override
    {
        m_state->calls.push_back("RefreshTraySession:" + std::to_string(type) + ":" + std::to_string(key));
    }

private:
    ViewState* m_state;
    FakeWindow m_window;
};

} // namespace Routing
} // namespace ZelkTest
