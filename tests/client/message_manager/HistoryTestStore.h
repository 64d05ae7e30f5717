// A keyed message store in a temporary folder with the sessions and messages
// the history window tests browse: three one-to-one sessions, a group and a
// discussion, their messages at known times, and the window's services over
// it (a recording page instead of the web view where a test wants one).
#pragma once

#include "message_manager/HistoryTime.h"
#include "message_manager/MessageManagerFrame.h"

#include "ZelkImmsgDB.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <QTemporaryDir>

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

namespace historytest {

// The signed-in user of these tests: the sessions are saved under this id, the even messages to
// the peer are sent by it, and the record host and the services report it as the own user.
constexpr int kOwn = 1001;
// A page of the window holds twenty messages, so 45 split into 20, 20 and 5. The newest page
// starts at message 26.
constexpr int kPeer = 2002;      // 45 messages: three pages
constexpr int kQuiet = 2003;     // one message, older than a week
constexpr int kGroup = 300;      // a group with talk of a review
constexpr int kDiscuss = 500;

// "now" of the tests: the ranges and session times are read against it.
inline int64_t Now()
{
    // A fixed time keeps date ranges stable whenever the tests run. The group's last message
    // (09:05) falls on this day, the peer's messages lie two days back, and the quiet session's
    // message of 1 September is 49 days old.
    return DuiLib::LocalTime(2016, 10, 20, 16, 30, 0);
}

// Builds the stored form of a text message, for example {"content":[{"type":0,"text":"hi"}]}. The
// JSON writer escapes quotes and backslashes, so texts that contain them survive the round trip.
inline std::string RichContent(const std::string& text)
{
    Json::Value root;
    Json::Value item;
    item["type"] = 0;
    item["text"] = text;
    // The member does not exist yet. Asking for it creates a null value, which the first append
    // turns into an array.
    root["content"].append(item);
    return Json::FastWriter().write(root);
}

// The page scripts run, in order.
struct PageLog {
    struct Call {
        std::string script;
        std::string text;
    };
    // Call order is kept, because LastRecords() searches from the end and tests may compare the
    // order given by Scripts().
    std::vector<Call> calls;

    std::vector<std::string> Scripts() const
    {
        std::vector<std::string> names;
        for (const Call& c : calls)
            names.push_back(c.script);
        return names;
    }
    // The records of the last page inserted.
    Json::Value LastRecords() const
    {
        // Searched backwards, so scripts run after the insert (toBottom, for example) are skipped
        // and an earlier page is not mistaken for the current one.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->script == "insertMsgs2Mngr") {
                Json::Value records;
                Json::Reader().parse(it->text, records);
                return records;
            }
        }
        // Without an insert the result is a null value, whose size() is 0, so a test reads it as
        // no records.
        return Json::Value();
    }
    int Count(const std::string& script) const
    {
        int n = 0;
        for (const Call& c : calls)
            n += c.script == script ? 1 : 0;
        return n;
    }
};

// A history page that runs no script and writes down what it was asked to run. The log is shared
// rather than owned, so a test can still read it after the window has destroyed its page, and
// pages made one after another write to the same log.
class RecordingPage : public Zelk::IHistoryPage {
public:
    explicit RecordingPage(std::shared_ptr<PageLog> log) : m_log(std::move(log)) {}
    void InsertMsgs2Mngr(const std::string& json) override { Add("insertMsgs2Mngr", json); }
    void ReplacePicture(const std::string& id, const std::string& url, int, int, bool) override
    {
        // Id and url are joined by one space; the two sizes and the flag are not recorded, so a
        // test cannot check them here.
        Add("ReplacePicture", id + " " + url);
    }
    void SetChatInfo(const std::string& json) override { Add("setChatInfo", json); }
    void ToBottom(bool toBottom) override { Add("toBottom", toBottom ? "true" : "false"); }
    void HighLightMsg(const std::string& msgIdx, const std::string&) override { Add("HighLightMsg", msgIdx); }

private:
    void Add(const char* script, const std::string& text) { m_log->calls.push_back({script, text}); }
    std::shared_ptr<PageLog> m_log;
};

// The loader's reads straight from the store.
class StoreHistory : public DuiLib::IHistoryStore {
public:
    // Keeps a reference, so the database must outlive this object and whatever window holds it.
    explicit StoreHistory(Quarn::CZelkImmsgDB& db) : m_db(db) {}
    bool SearchMessages(const Quarn::SearchQuery& query, Quarn::ChatMessageList& messages) override
    {
        return m_db.SearchMessages(query, messages);
    }
    bool CountSearchHits(const Quarn::SearchQuery& query, int& count) override
    {
        // The store writes through an int32_t pointer. The local value also leaves the caller's
        // count untouched when the query fails.
        int32_t n = 0;
        if (!m_db.CountSearchHits(query, &n))
            return false;
        count = n;
        return true;
    }
    bool CountSearchHitsPerConversation(const std::vector<Quarn::SearchQuery>& queries,
                                        std::vector<Quarn::ConversationHitCount>& counts) override
    {
        return m_db.CountSearchHitsPerConversation(queries, counts);
    }

private:
    Quarn::CZelkImmsgDB& m_db;
};

// The records' host over the store, without the roster or the chat helper.
class StoreRecordHost : public DuiLib::IHistoryRecordHost {
public:
    explicit StoreRecordHost(Quarn::CZelkImmsgDB& db) : m_db(db) {}
    int OwnUserId() const override { return kOwn; }
    std::wstring ProgramDir() const override { return Zelk::GetExeDir(true); }
    std::wstring SoundCacheDir() const override { return std::wstring(); }
    std::string DepartmentName(int) override { return "研发部"; }
    std::wstring FileTransferRecord(const std::string& id) override
    {
        bool found = false;
        return m_db.GetFileTransferRecord(id.c_str(), &found);
    }
    void SaveFileTransferRecord(const std::string& id, const std::wstring& path) override
    {
        m_db.SaveFileTransferRecord(id.c_str(), path.c_str());
    }
    // Reports no known state for a file and leaves the output parameter as the caller set it.
    bool ChatFileState(int, int, const std::string&, int&) override { return false; }
    std::wstring StoredPicture(const std::string& uri) override
    {
        // Pictures are kept per user: this read and SetImageTemp() below use the same kOwn. The
        // store takes UTF-8 while the host interface uses wide strings, hence the conversions both
        // ways.
        return Zelk::Utf8ToWide(m_db.GetImageAssociated(kOwn, uri));
    }
    void SetImageTemp(const std::string& id, const std::wstring& path) override
    {
        m_db.SetImageTemp(kOwn, id, Zelk::WideToUtf8(path));
    }

private:
    Quarn::CZelkImmsgDB& m_db;
};

class HistoryStore {
public:
    HistoryStore()
    {
        // Switched off before the store is opened and filled, so a search right after construction
        // does not race an index still being built.
        m_db.SetSearchIndexInBackground(false);
        m_db.OpenDB((m_dir.path() + QStringLiteral("/immsgexe.db")).toUtf8().constData());
        Fill();
    }

    Quarn::CZelkImmsgDB& Db() { return m_db; }
    QString Dir() const { return m_dir.path(); }

    // Message n of the peer: its index is n, its time n minutes after
    // 2016-10-18 09:00, every fifth mentions the review.
    static std::string PeerText(int n)
    {
        // Numbers 5, 10, ... 45 hold the keyword, nine hits in the 45 messages. PeerText(10) is a
        // hit, PeerText(26) is ordinary.
        return n % 5 == 0 ? "周三评审材料第" + std::to_string(n) + "版" : "普通消息 " + std::to_string(n);
    }

    // Ids of the session's messages whose text holds keyword, as the store's
    // LIKE finds them (newest first).
    std::vector<std::string> LikeHits(int type, int key, const std::string& keyword)
    {
        Quarn::SearchQuery q;
        q.k0 = type;
        q.k1 = key;
        // Larger than any session filled here, so one page holds every hit and no paging is
        // needed.
        q.pageSize = 1000;
        q.keyword = keyword;
        Quarn::ChatMessageList messages;
        m_db.SearchMessages(q, messages);
        std::vector<std::string> ids;
        for (const Quarn::ChatMessage& m : messages)
            ids.push_back(m.msg_gid);
        return ids;
    }

    // Wires a window to this store. A null log leaves the page settings at their defaults, which
    // gives the real web view; a log swaps in a RecordingPage. A null history reads straight from
    // the store, while a test can pass its own to control loading. The result points into this
    // object, so the HistoryStore must outlive the window.
    DuiLib::HistoryWindowServices Services(std::shared_ptr<PageLog> log,
                                           std::shared_ptr<DuiLib::IHistoryStore> history = nullptr)
    {
        DuiLib::HistoryWindowServices s;
        // The lambdas copy this pointer instead of capturing this, so they depend on the database
        // alone.
        Quarn::CZelkImmsgDB* db = &m_db;
        s.stores = [db] {
            DuiLib::HistoryWindowServices::Stores stores;
            stores.immsg = db;
            return stores;
        };
        s.ownUserId = [] { return kOwn; };
        s.history = history ? history : std::make_shared<StoreHistory>(m_db);
        s.countUpTo = [db](int type, int key, double idx, int& count) {
            int32_t n = 0;
            if (!db->CountMessagesUpTo({type, key}, idx, &n))
                return false;
            count = n;
            return true;
        };
        if (log) {
            // Both settings belong together: no web view is created, and the factory supplies the
            // page that takes its place. Each call makes a new page on the same log.
            s.withWebView = false;
            s.makePage = [log] { return std::unique_ptr<Zelk::IHistoryPage>(new RecordingPage(log)); };
        }
        s.makeRecordHost = [db](const DuiLib::HistoryWindowServices::Stores&, int) {
            return std::unique_ptr<DuiLib::IHistoryRecordHost>(new StoreRecordHost(*db));
        };
        s.sessionIcon = [](int type, int) {
            return Zelk::GetExeDir(true) + (type == 0 ? L"Images/boy_icon.png" : L"Images/group_blue.png");
        };
        // The window's clock is the fixed one, so its ranges agree with the dates set in Fill().
        s.now = [] { return Now(); };
        s.loaderStopWaitMs = 0;
        return s;
    }

    // A session record, and a message of one; a message does not move its
    // session's last time by itself.
    void Session(int type, int typeId, const std::string& name, int64_t last, int sessionId)
    {
        Quarn::SESSION_INFO s;
        s.sessionID = sessionId;
        s.sessionType = type;
        s.typeID = typeId;
        s.typeName = name;
        // A one-to-one session is created by the other person, whose id is also the session's
        // typeID; groups and discussions count as created by the user.
        s.creater = type == 0 ? typeId : kOwn;
        s.createrName = name;
        // The three times are equal, so the position of a session in the list does not depend on
        // which of them is used for sorting.
        s.lastMsgTime = last;
        s.activeTime = last;
        s.setTopTime = last;
        m_db.SaveSession(kOwn, s);
    }

    void Message(int type, int key, double idx, int sender, const std::string& senderName, int64_t time,
                 const std::string& text, const std::string& gid)
    {
        Quarn::ChatMessage m;
        m.msg_gid = gid;
        m.msg_idx = idx;
        // The index is a double in the store; this field gets its whole part, so 45.0 becomes 45.
        m.msgIndex = static_cast<int>(idx);
        m.sender = sender;
        m.senderText = senderName;
        m.receiver = key;
        m.sendTime = time;
        m.msgType = 4;
        m.contentType = 4;
        m.sessionType = type;
        m.msgFlag = "0";
        const std::string content = RichContent(text);
        m.content.assign(content.begin(), content.end());
        // The same text is stored twice: as JSON in content and plain, with a trailing space,
        // here. Both must agree, or a search could find something the page does not show.
        m.body_content = text + " ";
        m_db.SaveMessage({type, key}, m);
    }

private:
    void Fill()
    {
        const int64_t base = DuiLib::LocalTime(2016, 10, 18, 9, 0, 0);
        // The session's last time equals that of message 45 (09:45). It has to be given by hand,
        // since saving a message does not update it.
        Session(0, kPeer, "李四", base + 45 * 60, 11);
        // Odd messages come from the peer and even ones from the user, so neighbouring records
        // differ in sender: 26 is the user's, 27 the peer's.
        for (int n = 1; n <= 45; ++n)
            Message(0, kPeer, n, n % 2 ? kPeer : kOwn, n % 2 ? "李四" : "张三", base + n * 60, PeerText(n),
                    "p" + std::to_string(n));
        Session(0, kQuiet, "王五", DuiLib::LocalTime(2016, 9, 1, 10, 0, 0), 12);
        Message(0, kQuiet, 1, kQuiet, "王五", DuiLib::LocalTime(2016, 9, 1, 10, 0, 0), "一个月前的评审", "q1");
        // The latest time of the listed sessions puts the group at index 0 and the peer at index
        // 1, which tests rely on when they select by index. The user's own session is dated
        // between the two, so listing it would move the peer down.
        Session(1, kGroup, "产品评审群", DuiLib::LocalTime(2016, 10, 20, 9, 5, 0), 13);
        Message(1, kGroup, 1, 2004, "赵六", DuiLib::LocalTime(2016, 10, 19, 14, 0, 0), "评审改到明天", "g1");
        Message(1, kGroup, 2, 2005, "钱七", DuiLib::LocalTime(2016, 10, 20, 9, 5, 0), "收到", "g2");
        Session(2, kDiscuss, "周末聚餐", DuiLib::LocalTime(2016, 10, 17, 20, 0, 0), 14);
        Message(2, kDiscuss, 1, kOwn, "张三", DuiLib::LocalTime(2016, 10, 17, 20, 0, 0), "周六中午见", "d1");
        // The user's own session names the user: never listed.
        Session(0, kOwn, "张三", DuiLib::LocalTime(2016, 10, 19, 8, 0, 0), 15);
    }

    // Declared before the database, so it is destroyed after it: the database file is closed
    // before the folder is removed.
    QTemporaryDir m_dir;
    Quarn::CZelkImmsgDB m_db;
};

} // namespace historytest
