// The history side of a chat window and the recent list's own operations,
// as recording fakes over the routing fakes' node map. User-interface
// thread only.
#pragma once

#include "RoutingViewFake.h"

#include "main/session_label/ISessionOps.h"

#include <set>

namespace ZelkTest {
namespace Routing {

// Shared by the fake view, its fake window and the test. The fakes keep a plain pointer to it, so
// it has to outlive the manager that owns them. The test sets the answers in the upper fields and
// reads the calls and lists afterwards.
struct OpsState {
    // Must be set before the manager runs, since SetSessionInfo, RemoveItem, SelectItem and
    // ClearSelection use it without a null check.
    ViewState* view = nullptr;
    bool hasWindow = true;
    bool chatPaneShown = true;
    // When true, RemoveSessionFrame still logs the call but returns false, as for a window that
    // cannot be closed.
    bool frameStays = false;
    // A fixed answer for GetLastMsgIdx. Inserts and SetLastMsgIdx do not move it, so a test sets
    // it by hand.
    double lastShown = 0;
    double requestIdx = 0;
    int atMsgId = 0;
    Calls calls;
    // Indexes of the messages shown, in the order the window got them.
    std::vector<double> shown;
    // What the page shows from the top, as its inserts place the messages
    // (their indexes) and the cards of unfinished uploads ("card:" and id).
    std::vector<std::string> page;
};

class FakeHistoryWindow : public IChatHistoryWindow {
public:
    explicit FakeHistoryWindow(OpsState* state) : m_state(state) {}
    void SetWaitLoadMsg(bool wait) override { Log(std::string("SetWaitLoadMsg:") + (wait ? "1" : "0")); }
    void ViewMore(const std::wstring&, int) override {}
    bool DealCanceltEventMsg(const _tagUserMsg&, bool) override { return false; }
    // Records a batch three ways: its size in calls, its indexes in shown in order of arrival, and
    // its position in page.
    void InsertMsgList(const std::vector<_tagUserMsg>& batch, bool top, int, int) override
    {
        Log("InsertMsgList:" + std::to_string(batch.size()) + (top ? ":top" : ""));
        std::vector<std::string> ids;
        for (const _tagUserMsg& m : batch) {
            m_state->shown.push_back(m.dMsgIdx);
            ids.push_back(Num(m.dMsgIdx));
        }
        Place(ids, top);
    }
    void SetMsgStatus(const _tagUserMsg&, int) override {}
    void AddMsgInfo(const std::string&, double, int, int, int, int) override {}
    // Adds to shown but not to page, so the position of a message inserted this way cannot be
    // checked through page.
    void InsertMsgEx(const _tagUserMsg& record) override
    {
        Log("InsertMsgEx");
        m_state->shown.push_back(record.dMsgIdx);
    }
    void AddFailSignature(const std::string& msgId, double) override { Log("AddFailSignature:" + msgId); }
    // Leaves shown alone: an unfinished upload appears in page as a card, for example "card:f1e2",
    // and not as a message index.
    void UpdateFileMsgState(const std::string& msgId, const Quarn::ChatFile&, bool top) override
    {
        Log("UpdateFileMsgState:" + msgId);
        Place({"card:" + msgId}, top);
    }
    void SetFirstMsgIdx(double index) override { Log("SetFirstMsgIdx:" + Num(index)); }
    void SetLastMsgIdx(double index) override { Log("SetLastMsgIdx:" + Num(index)); }
    double GetLastMsgIdx() override { return m_state->lastShown; }
    double GetRequestMsgIdx() override { return m_state->requestIdx; }
    void ShowViewMore() override { Log("ShowViewMore"); }
    void SetNoMoreMsg() override { Log("SetNoMoreMsg"); }
    void SetDefaultStatus() override { Log("SetDefaultStatus"); }
    void ShowBubbleTip(const std::wstring&, bool) override { Log("ShowBubbleTip"); }
    void ShowTopNotice(int msgId, const std::wstring&) override { Log("ShowTopNotice:" + std::to_string(msgId)); }
    void RequstSessionMsg(int, int msgIndex, int count) override
    {
        Log("RequstSessionMsg:" + std::to_string(msgIndex) + ":" + std::to_string(count));
    }
    void SetForbidState(bool on) override { Log(std::string("SetForbidState:") + (on ? "1" : "0")); }

    // With %g a whole index prints without a fraction, 100 as "100", and 4.002 as "4.002". It
    // keeps six significant digits, so 100.001 survives but 1000.001 would print as "1000".
    static std::string Num(double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }

private:
    void Log(const std::string& call) { m_state->calls.push_back(call); }
    // As the page puts what it gets: above what it shows, or below.
    void Place(const std::vector<std::string>& items, bool top)
    {
        std::vector<std::string>& page = m_state->page;
        // The batch keeps its own order at either end: "2", "3" placed on top of "4", "5" gives 2,
        // 3, 4, 5.
        page.insert(top ? page.begin() : page.end(), items.begin(), items.end());
    }
    OpsState* m_state;
};

class FakeOpsView : public ISessionOpsView {
public:
    explicit FakeOpsView(OpsState* state) : m_state(state), m_window(state) {}
    // The window is a member of this view, so the pointer is valid as long as the view is, and the
    // caller must not delete it.
    IChatHistoryWindow* FindHistoryWindow(int, int) override { return m_state->hasWindow ? &m_window : nullptr; }
    bool RemoveSessionFrame(int type, int key) override
    {
        Log("RemoveSessionFrame:" + Key(type, key));
        return !m_state->frameStays;
    }
    void SetSessionInfo(int type, int key, const Quarn::SESSION_INFO& record) override
    {
        m_state->view->nodes[{type, key}] = record;
        Log("SetSessionInfo:" + Key(type, key));
    }
    bool RemoveItem(int type, int key) override
    {
        // Logged before the erase, so the call is recorded even when there is no such node and the
        // method returns false.
        Log("RemoveItem:" + Key(type, key));
        return m_state->view->nodes.erase({type, key}) > 0;
    }
    void SelectItem(int type, int key) override
    {
        m_state->view->selected = {type, key};
        Log("SelectItem:" + Key(type, key));
    }
    void ClearSelection() override
    {
        m_state->view->selected = {-1, -1};
        Log("ClearSelection");
    }
    void OpenSession(int type, int key) override { Log("OpenSession:" + Key(type, key)); }
    bool IsChatPaneShown() override { return m_state->chatPaneShown; }
    void ShowEmptyPane() override { Log("ShowEmptyPane"); }
    bool GetAtMsg(int, int, int& atMsgId, std::wstring& text) override
    {
        // The outputs are filled in either case. An id of 0 stands for no such message and makes
        // the method return false.
        atMsgId = m_state->atMsgId;
        text = L"@";
        return atMsgId != 0;
    }
    void ClearAtMsg(int type, int key) override { Log("ClearAtMsg:" + Key(type, key)); }
    void RemoveTraySession(int type, int key) override { Log("RemoveTraySession:" + Key(type, key)); }
    void ShowOfflineNotice() override { Log("ShowOfflineNotice"); }

    // Public because the recording host of the list synchronisation tests formats its calls with
    // it too.
    static std::string Key(int type, int key) { return std::to_string(type) + ":" + std::to_string(key); }

private:
    void Log(const std::string& call) { m_state->calls.push_back(call); }
    OpsState* m_state;
    FakeHistoryWindow m_window;
};

} // namespace Routing
} // namespace ZelkTest
