/*
 * Splits a message's report rows into read and unread, gives each receiver a details record and
 * matches typed text against those records. Rows and records are kept apart: SetList replaces the
 * rows but leaves m_persons alone, so details already looked up serve the next list too. Search
 * joins the two by user ID and passes over rows without a record, so LookUpPersons or AddPersons
 * has to run first.
 */
#include "main/broadcast/ReceiptModel.h"

#include "common/StringHelper.h"
#include "msgreport/MsgReport.h"

#include <set>

namespace DuiLib {

void ReceiptModel::SetList(const Zelk::GetMessageReportResponse& list)
{
    m_read.clear();
    m_unread.clear();
    for (const Zelk::MessageReportItem& item : list.reportList)
        (Zelk::IsReportRead(item) ? m_read : m_unread).push_back(item);
}

ReceiptPersonInfo LookUpReceiptPerson(const ReceiptPersonSource& source, const Zelk::MessageReportItem& row)
{
    ReceiptPersonInfo person;
    if (!source || !source(row.userID, person)) {
        // A source may have filled some fields before returning false, so they are cleared before
        // the row's name goes in.
        person = ReceiptPersonInfo();
        person.name = Zelk::Utf8ToWide(row.userName);
    }
    person.userID = row.userID;
    return person;
}

ReceiptPersonsSource OneByOne(ReceiptPersonSource source)
{
    return [source = std::move(source)](const std::vector<int>& userIds, std::map<int, ReceiptPersonInfo>& found) {
        for (int id : userIds) {
            ReceiptPersonInfo person;
            if (source && source(id, person))
                found[id] = person;
        }
    };
}

void ReceiptModel::LookUpPersons(const ReceiptPersonSource& source) { LookUpPersons(OneByOne(source)); }

void ReceiptModel::LookUpPersons(const ReceiptPersonsSource& source)
{
    std::vector<int> missing;
    // Keeps a receiver with several rows from being asked for twice: unread 7 and 9, read 7, with
    // 9 already known, gives missing = {7}.
    std::set<int> asked;
    for (const auto* rows : {&m_unread, &m_read})
        for (const Zelk::MessageReportItem& item : *rows)
            if (m_persons.count(item.userID) == 0 && asked.insert(item.userID).second)
                missing.push_back(item.userID);
    if (missing.empty())
        return;
    std::map<int, ReceiptPersonInfo> found;
    if (source)
        source(missing, found);
    for (const auto* rows : {&m_unread, &m_read}) {
        for (const Zelk::MessageReportItem& item : *rows) {
            if (m_persons.count(item.userID))
                continue;
            // As LookUpReceiptPerson makes it of what the source said.
            ReceiptPersonInfo person;
            const auto known = found.find(item.userID);
            if (known != found.end())
                person = known->second;
            else
                person.name = Zelk::Utf8ToWide(item.userName);
            person.userID = item.userID;
            // Stored even when the source did not know the receiver, so a later call does not ask
            // for the same user again.
            m_persons[item.userID] = person;
        }
    }
}

const ReceiptPersonInfo* ReceiptModel::FindPerson(int userId) const
{
    auto it = m_persons.find(userId);
    return it == m_persons.end() ? nullptr : &it->second;
}

void ReceiptModel::AddPersons(const std::map<int, ReceiptPersonInfo>& persons)
{
    // insert skips keys already present, where operator[] would overwrite them.
    m_persons.insert(persons.begin(), persons.end());
}

std::vector<ReceiptPersonInfo> ReceiptModel::Search(bool readList, const std::wstring& text) const
{
    std::vector<ReceiptPersonInfo> out;
    for (const Zelk::MessageReportItem& item : readList ? m_read : m_unread) {
        const ReceiptPersonInfo* person = FindPerson(item.userID);
        if (person && MatchesReceiptSearch(*person, text))
            out.push_back(*person);
    }
    return out;
}

bool MatchesReceiptSearch(const ReceiptPersonInfo& person, const std::wstring& text)
{
    // Without this, find would match an empty text at position 0 of every field and return the
    // whole list.
    if (text.empty())
        return false;
    for (const std::wstring* field : {&person.name, &person.ename, &person.fullSpell, &person.shortSpell}) {
        // With "a", "anna" matches and "hanna" does not; with "an" both match, the second at
        // position 1.
        if (text.size() == 1 ? field->compare(0, 1, text) == 0 && !field->empty()
                             : field->find(text) != std::wstring::npos)
            return true;
    }
    return false;
}

} // namespace DuiLib
