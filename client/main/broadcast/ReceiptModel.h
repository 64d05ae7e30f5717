// What the receipt list window shows of one message, apart from its controls:
// the read and unread receivers, the receivers' details the search looks at,
// and the search itself.
#pragma once

#include <ZelkSlice/ZelkMessage.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace DuiLib {

// Items built before the window is first shown, and the most a list holds.
constexpr size_t kReceiptFirstBatch = 800;
constexpr size_t kReceiptListLimit = 3000;

struct ReceiptPersonInfo {
    int userID = 0;
    int departmentID = 0;
    std::wstring name;
    std::wstring ename;
    std::wstring fullSpell;
    std::wstring shortSpell;
};

// Where a receiver's details come from: the roster store in the program. False
// when the store does not know the receiver.
typedef std::function<bool(int userId, ReceiptPersonInfo& out)> ReceiptPersonSource;
// The details of many receivers read together, by user; those the store does
// not know are left out.
typedef std::function<void(const std::vector<int>& userIds, std::map<int, ReceiptPersonInfo>& found)>
    ReceiptPersonsSource;
// A source of many that asks the source of one for each receiver.
ReceiptPersonsSource OneByOne(ReceiptPersonSource source);

// The details of a row's receiver from the source; one the source does not
// know keeps the name in the row.
ReceiptPersonInfo LookUpReceiptPerson(const ReceiptPersonSource& source, const Zelk::MessageReportItem& row);

class ReceiptModel {
public:
    // Replaces the rows with the list's, split into read and unread.
    void SetList(const Zelk::GetMessageReportResponse& list);
    const std::vector<Zelk::MessageReportItem>& ReadRows() const { return m_read; }
    const std::vector<Zelk::MessageReportItem>& UnreadRows() const { return m_unread; }

    // Looks up the details of every row not looked up yet, all of them in
    // one call of the source; a receiver the source does not know is searched
    // by the name in the row.
    void LookUpPersons(const ReceiptPersonsSource& source);
    void LookUpPersons(const ReceiptPersonSource& source);
    const ReceiptPersonInfo* FindPerson(int userId) const;
    // Details looked up elsewhere (the window's worker); known ones stay.
    void AddPersons(const std::map<int, ReceiptPersonInfo>& persons);

    // The rows of one list whose receiver matches: one character matches the
    // beginning of a name, English name or spelling, more characters any part
    // of one (letter case counts). Rows without details are passed over.
    std::vector<ReceiptPersonInfo> Search(bool readList, const std::wstring& text) const;

private:
    std::vector<Zelk::MessageReportItem> m_read;
    std::vector<Zelk::MessageReportItem> m_unread;
    std::map<int, ReceiptPersonInfo> m_persons;
};

bool MatchesReceiptSearch(const ReceiptPersonInfo& person, const std::wstring& text);

} // namespace DuiLib
