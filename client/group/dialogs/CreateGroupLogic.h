// What the create-group and create-discussion dialogs send: the chosen
// persons and departments, the group record and member list built from the
// roster store, and the answer handed to the dialog and its owner window.
//
// Built and used on the user-interface thread; OnCreateGroup runs on the Ice
// thread of the answer and only posts to the windows.
#pragma once

#include <ZelkSlice/ZelkTypes.h>
#include <sigslot/sigslot.h>
#include <win/MessageWindow.h>

#include <string>
#include <vector>

// The signed-in user's department, where the group pickers open; 0 when the
// roster store does not know it.
int SelfDepartmentId();
// A member record as the group requests send it, named from the roster
// store; a person or department it does not know goes under a placeholder
// name (and a person with sex 2).
Zelk::GroupMember PersonMember(int id, int role);
Zelk::GroupMember DepartmentMember(int id);

class ICreateGroupLogic {
public:
    virtual ~ICreateGroupLogic() = default;
    // kind 2 person, 1 department; a member already chosen is not added again.
    virtual void AddMember(int id, int kind) = 0;
    virtual void RemoveMember(int id, int kind) = 0;
    virtual bool CreateDiscuss(bool addToContacts) = 0;
    virtual bool CreateGroup(const std::wstring& name) = 0;
    virtual void SetWindows(win::HWND owner, win::HWND dialog) = 0;
    virtual int GetSelfDepartmentId() = 0;
};

class CCreateGroupLogic : public ICreateGroupLogic, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    // Posted to the dialog: wParam 0 on success, else a heap std::wstring
    // with the error (lParam -1) that the dialog deletes.
    static constexpr win::UINT kMsgCreateDone = 5422;
    static constexpr win::UINT kMsgOpenSession = 4361;

    CCreateGroupLogic();
    ~CCreateGroupLogic() override;

    void AddMember(int id, int kind) override;
    void RemoveMember(int id, int kind) override;
    bool CreateDiscuss(bool addToContacts) override;
    bool CreateGroup(const std::wstring& name) override;
    void SetWindows(win::HWND owner, win::HWND dialog) override;
    int GetSelfDepartmentId() override;

    // The answer to a create request; only the one this logic's dialog asked
    // for is taken.
    void OnCreateGroup(int gid, const std::string& error, win::HWND requester);

    const std::vector<int>& Persons() const { return m_persons; }
    const std::vector<int>& Departments() const { return m_departments; }

    // The records CreateGroup and CreateDiscuss send (kind 1 group, 2
    // discussion); the signed-in user is added to the persons.
    void BuildRequest(int kind, const std::wstring& groupName, Zelk::GroupInfo& group,
                      Zelk::GroupMemberSeq& members);

protected:
    // Sends the request; tests record it instead.
    virtual bool SendCreate(const Zelk::GroupInfo& group, const Zelk::GroupMemberSeq& members);

private:
    std::vector<int> m_persons;
    std::vector<int> m_departments;
    win::HWND m_owner = nullptr;
    win::HWND m_dialog = nullptr;
    int m_addToContacts = 0;
    int m_kind = -1;
};
