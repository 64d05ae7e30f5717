// The rows of the persons of the department the contact list shows, built
// from the member model as they come into view: a department of thousands
// shows as soon as it is read, and a row not built is room the list keeps,
// so that its height and scrolling are as if every row were there. The
// persons' rows lead the list in the model's order; the rows after them (the
// sub-departments) are the list's own. A row built later shows the model's
// state of then. User-interface thread only.
#pragma once

#include "main/contacts_list/ContactListCommon.h"
#include "main/contacts_list/contactslist/MemberListModel.h"

#include <duilib/UIlib.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace DuiLib {

class CContactListMemberRows : private IRowBuilder {
public:
    // The list's rows are built from the model from now on. A row of a person
    // the store lacks asks for his record through send (true: sent), or
    // itself when it is empty or refuses.
    CContactListMemberRows(CListUI* list, const Zelk::CMemberListModel& model,
                           std::function<bool(std::function<void()>)> send = {});
    ~CContactListMemberRows() override;
    CContactListMemberRows(const CContactListMemberRows&) = delete;
    CContactListMemberRows& operator=(const CContactListMemberRows&) = delete;

    // The list is about to be emptied: the persons' rows are taken out first
    // (kept to show other persons later).
    void ListClearing();
    // The list was emptied: none of its rows is the model's any more.
    void ListCleared();
    // Persons' pictures changed: rows kept aside are not shown again.
    void PicturesChanged();
    // The model changed: the rows of these persons (moved or gone) are taken
    // out, and the list is laid out again.
    void ModelChanged(const std::vector<int>& ids);
    // The whole model changed: every person's row is taken out.
    void ModelReplaced();

    // What the rows show of persons, read a moment ago elsewhere (for the
    // persons the view shows).
    struct PersonsRead {
        // A person with no signature read was not stored.
        std::unordered_map<int, std::optional<std::string>> signatures;
        // Their head pictures, as GetPersonSessionIcons chooses them.
        std::unordered_map<int, std::wstring> icons;
    };
    // The rows built until ForgetRead() show these instead of reading them
    // again; a person left out is read as ever.
    void UseRead(PersonsRead read) { m_read = std::move(read); }
    void ForgetRead() { m_read = PersonsRead(); }
    // The places of the model the view shows: the first and how many.
    std::pair<size_t, size_t> PlacesInView();

    // Null while the person's row is not built.
    CContainerUI* RowOf(int id) const;
    // The person's row, built now at its place when it was not; null when
    // the model does not show him.
    CContainerUI* BuildRow(int id);
    int BuiltCount() const { return static_cast<int>(m_rows.size()); }

private:
    void BeforeLayout() override;
    bool BuildRowsInView(const RECT& view) override;

    // What the rows of these persons show, in their order; the records the
    // store lacks are asked for.
    std::vector<ContactItemData> Read(const std::vector<const Zelk::MemberEntry*>& entries);
    // The row (built before) shows the person.
    static void Show(CContactListItemUI* row, const ContactItemData& data);
    // The rows of these persons, in their order.
    std::vector<CContactListItemUI*> Make(const std::vector<const Zelk::MemberEntry*>& entries);
    // The chosen person, named by a change of the model, keeps his row: it
    // shows him as he is now, at his place.
    void KeepChosen(int id);
    // A person's row taken out of the list (not freed) is kept for another.
    void Spare(CControlUI* row);
    // Takes these rows out of the list into the spare rows.
    void TakeOutRows(const std::function<bool(CControlUI*)>& which);
    // Takes out the persons' rows wholly outside [top, bottom] (window
    // coordinates); true when it took any.
    bool DropRowsOutOfView(long top, long bottom);
    // The person whose row is the list's row at index; 0 for another row.
    int PersonAt(int index) const;
    void TakeOut(CControlUI* row);
    void RoomChanged();
    // The room of a row: its height and the gap after it.
    long Room();

    CListUI* m_list;
    const Zelk::CMemberListModel& m_model;
    std::function<bool(std::function<void()>)> m_send;
    std::unordered_map<int, CControlUI*> m_rows;
    std::unordered_map<const CControlUI*, int> m_persons;
    // Persons whose rows were built on demand: kept out of view until the
    // model changes.
    std::unordered_set<int> m_kept;
    // Rows taken out of the list, kept to show other persons: a row built
    // again takes one (its controls are made once). Owned here.
    static constexpr size_t kSpareRows = 64;
    std::vector<CContactListItemUI*> m_spare;
    PersonsRead m_read;
    int m_rowHeight = 0;
    // Whether the last layout kept room for persons.
    bool m_spaced = false;
};

} // namespace DuiLib
