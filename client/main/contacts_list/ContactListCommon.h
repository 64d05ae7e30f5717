// What the contact list's rows share, wherever they are built: the kinds of
// entries and how rows and breadcrumb nodes are named, the row template, the
// record a row carries, the fillers from a worker entry or straight from the
// roster and group stores, the presence badge, the walk up the department
// tree and the parsing of row names.
//
// Rows are built on the contact list worker's thread before they join a
// paint manager, and on the user-interface thread; the fillers touch only
// the row they are given.
#pragma once

#include <ZelkSlice/ZelkMessage.h>
#include <duilib/UIlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DuiLib {

// ContactKind: a kind of entry, list or category; part of every row name.
enum ContactKind {
    kContactOrganisation = 1,
    kContactGroup = 2,
    kContactDiscussion = 3,
    kContactDepartment = 4,
    kContactEmployee = 5,
    kContactFrequent = 6,
    kContactOwnPhone = 7,
};

extern const wchar_t kGroupItemPrefix[];      // "group_item_"
extern const wchar_t kTeamItemPrefix[];       // "team_item_"
extern const wchar_t kDepartItemPrefix[];     // "depart_item_"
extern const wchar_t kDepartNodePrefix[];     // "depart_node_"
extern const wchar_t kEmployeeItemPrefix[];   // "enployee_item_", spelled so

// The record a person or department row carries; the row owns it.
struct ContactItemTag {
    int order = 0;
    int id = 0;
    std::wstring name;
    // Initials of the name (employees only).
    std::string sortKey;
};

// One department on the way from a department to the top of the tree.
struct DepartmentPathNode {
    int id = 0;
    int parentId = 0;
    std::wstring nodeName;
    std::wstring displayName;
};

// One entry while the worker builds a list.
struct ContactItemData {
    int id = 0;
    std::wstring itemName;
    std::wstring name;
    std::string sortKey;
    // Only entries of state 0 are shown.
    int state = 1;
    std::wstring iconPath;
    int order = 0;
    // Department: its member count; group: its member limit.
    int count = 0;
    std::wstring autograph;
    // -1 mobile only, 0 online, 1 away, 2 busy, 3 offline.
    int status = 0;
};

// A contact list row: the template's controls and the record it owns.
class CContactListItemUI : public CListContainerElementUI {
public:
    LPCTSTR GetClass() const override { return L"ContactListItemUI"; }
    // Replaces (and frees) the record the row had.
    void SetItemTag(const ContactItemTag& tag);
    // Null for group and discussion rows.
    const ContactItemTag* GetItemTag() const { return m_itemTag.get(); }

private:
    std::unique_ptr<ContactItemTag> m_itemTag;
};

// The record of a row, null when the row is no contact list row or has none.
const ContactItemTag* ItemTagOf(CControlUI* row);

// "%s%d_%d" of a prefix, the kind and the id.
std::wstring ContactItemName(const wchar_t* prefix, int kind, int id);

// The number after the last '_'; -1 when the name holds none.
int ParseItemNumber(const std::wstring& name);

namespace CContactListCommon {

// The row template: height 56, the head, the two text lines and the badge.
CContactListItemUI* CreateListItem();

// Each does nothing for a null row.
void SetItemName(CContainerUI* row, const std::wstring& text);
void SetItemAutograph(CContainerUI* row, const std::wstring& text);
void SetItemMemberCount(CContainerUI* row, int count);
void SetItemIcon(CContainerUI* row, const std::wstring& path);
void ShowItemIcon(CContainerUI* row, bool show);
void SetItemStatus(CContainerUI* row, int status);
void SetItemPresence(CContainerUI* row, int userId);
void FillDepartmentRow(CContainerUI* row, const ContactItemData& entry);
void FillEmployeeRow(CContainerUI* row, const ContactItemData& entry);
void FillGroupRow(CContainerUI* row, const ContactItemData& entry);
void SetEmployeeData(CContainerUI* row, int kind, int userId, int order);
void SetGroupData(CContainerUI* row, int kind, int groupId);

// The presence status of a user from the presence cache: the PC state, or
// -1 when only another device is online; 3 for a user not in the cache.
int PresenceStatus(int userId);
// The same; false (status 3) for a user not in the cache.
bool PresenceStatus(int userId, int& status);
// The same for many users under one look at the cache: found(index in ids,
// status) for each one in it.
void PresenceStatuses(const std::vector<int>& ids, const std::function<void(size_t, int)>& found);
// The background image of the badge for a status; empty for none.
std::wstring StatusBadgeImage(int status);

// Appends the department and its ancestors, nearest first. A parent chain
// that loops ends where a department comes round again.
void GetDepartmentPath(int departmentId, std::vector<DepartmentPathNode>& path);
// The number between the last two '_'; -1 when the name holds no '_'.
int ParseItemKind(const std::wstring& name);
SIZE MeasureText(const std::wstring& text, CPaintManagerUI* manager, int font);

} // namespace CContactListCommon

// Builds a control tree (no parent) from a skin file; null for a null or
// empty file name or a file that does not build.
CControlUI* CreateControlFromXml(IDialogBuilderCallback* callback, const wchar_t* xmlFile,
                                 CPaintManagerUI* manager);

} // namespace DuiLib
