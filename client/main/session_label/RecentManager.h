// The recent-session list of the session tab: one node of the tree
// "tree_recent_contact" per session, built from the node template, filled
// from the list's model (RecentListModel) and kept in the model's order.
// User-interface thread only.
#pragma once

#include "main/session_label/RecentListModel.h"

#include <duilib/UIlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DuiLib {

class CRecentManager : public IDialogBuilderCallback {
public:
    // What the list reads beside its model: the presence of a one-to-one
    // session's peer (3 offline, -1 the phone mark) and the avatar path of a
    // session in a state. Tests put in their own.
    struct Looks {
        std::function<int(int userId)> presence;
        std::function<std::wstring(int type, int key, int state, bool ownPhone)> avatar;
    };
    static constexpr const wchar_t* kNodeTemplate = L"main/xml/recent/RecentContactsNode.xml";

    CRecentManager(CTreeLayoutUI* tree, Zelk::RecentListModel::Sources sources, Looks looks);
    ~CRecentManager() override;

    CControlUI* CreateControl(LPCTSTR pstrClass) override;

    const Zelk::RecentListModel& Model() const { return m_model; }
    CTreeLayoutUI* Tree() const { return m_tree; }

    CTreeElementUI* AddItem(int type, int key, bool ownPhone);
    CTreeElementUI* FindItem(int type, int key, bool* ownPhone = nullptr) const;
    bool RemoveItem(int type, int key);
    bool RemoveNode(CTreeElementUI* node);
    CTreeElementUI* GetSelectedItem() const;
    void SelectItem(CTreeElementUI* node);
    int GetItemSessionType(CTreeElementUI* node) const;
    int GetItemKey(CTreeElementUI* node) const;
    // The record last written into the node; null without one.
    const Quarn::SESSION_INFO* GetItemData(CTreeElementUI* node) const;
    std::wstring GetItemTitle(CTreeElementUI* node) const;
    std::wstring GetItemContext(CTreeElementUI* node) const;
    void ShowDeleteButton(CTreeElementUI* node, bool show);

    // mainVisible: the main window is shown (the selected node then counts nothing unread).
    void SetSessionInfo(CTreeElementUI* node, const Quarn::SESSION_INFO& info, const std::wstring& draft,
                        bool ownPhone, bool mainVisible = true);
    void ShowDraft(CTreeElementUI* node, const std::wstring& draft);
    void ShowItemContext(CTreeElementUI* node, const std::wstring& text, bool marked);
    void SetItemPresence(CTreeElementUI* node, int state);
    void SetItemStatus(CTreeElementUI* node, int state);
    // Greys every person's node while the own computer is offline; until
    // TakeGreyedPersons, SetItemPresence keeps persons grey.
    void SetAllOffline();
    // The persons whose nodes SetAllOffline greyed (none when it did not
    // since the last call): back online, they show their presence again.
    std::vector<int> TakeGreyedPersons();
    bool SetItemIcon(CTreeElementUI* node, const std::wstring& path);

    // Moves the node to its place; returns its index before and after.
    std::pair<int, int> SortItem(CTreeElementUI* node);
    void SortAll();
    void ScrollToItem(int index, RECT nodeRect);

    bool GetTagInfo(int type, int key, Zelk::RecentTagInfo& info) const;
    void SetAtText(int type, int key, const std::wstring& text);
    void SetAtMsg(int type, int key, int atMsgID, const std::wstring& text);

private:
    int IndexOf(CTreeElementUI* node) const;
    CControlUI* Part(CTreeElementUI* node, const wchar_t* name) const;
    void ApplyLine(CTreeElementUI* node, const std::wstring& line, uint32_t colour);
    // Tells the windows of the same group about its pin and reminder state.
    void EmitSessionFlags(const Zelk::RecentEntry& entry) const;

    CTreeLayoutUI* m_tree;
    bool m_allGreyed = false;
    Zelk::RecentListModel m_model;
    Looks m_looks;
    CDialogBuilder m_builder;
};

} // namespace DuiLib
