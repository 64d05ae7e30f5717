// The chat message store: one object per process on the account's
// "immsgexe.db", shared by the user-interface thread and the Ice threads.
#pragma once

#include "CritSec.h"
#include "DbBase.h"

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <chrono>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Quarn {

class CZelkImmsgDB : public CDBBase, public IZelkImmsgDB {
public:
    CZelkImmsgDB();
    ~CZelkImmsgDB() override;

    int OpenDB(const char* path) override;
    std::string TakeSetAsideFile() override { return CDBBase::TakeSetAsideFile(); }
    void SetDamageHandler(std::function<void()> handler) override { CDBBase::SetDamageHandler(std::move(handler)); }
    bool UpgradeMsgTables() override;
    bool CloseDB() override;

    bool SetImageAssociated(int32_t table, const std::string& imageId, const std::string& fileName) override;
    std::string GetImageAssociated(int32_t table, const std::string& imageId) override;
    bool SetImageTemp(int32_t table, const std::string& fileId, const std::string& fileName) override;
    std::string GetImageTemp(int32_t table, const std::string& fileId) override;

    bool SaveSessionList(int32_t ownUserId, const SessionInfoList& sessions) override;
    bool SaveSession(int32_t ownUserId, const SESSION_INFO& session) override;
    bool SaveSessionListEx(int32_t ownUserId, const SessionInfoList& sessions) override;
    SESSION_INFO GetSessionById(int32_t sessionId, bool* found) override;
    SESSION_INFO GetSession(int32_t sessionType, int32_t key, bool* found) override;
    void ClearSessions() override;
    SessionInfoList GetSessionList(int32_t offset, int32_t count) override;
    bool GetLocalUserConfig(int32_t sessionType, int32_t key, std::string& config) override;
    bool SetLocalUserConfig(int32_t sessionType, int32_t key, const std::string& config) override;

    bool SaveFileTransferRecord(const char* msgId, const wchar_t* fullFileName) override;
    std::wstring GetFileTransferRecord(const char* msgId, bool* found) override;
    std::vector<std::string> ReleaseFileTransferPath(const wchar_t* fullFileName,
                                                     const std::vector<std::string>& owners) override;
    bool SaveFileInfo(const FileInfo& info) override;
    bool UpdateFileInfo(int32_t key, int32_t sessionType, std::string fileId, bool complete) override;
    bool DeleteFileInfo(int32_t key, int32_t sessionType, std::string fileId, bool all) override;
    bool GetFileInfo(int32_t key, int32_t sessionType, std::string fileId, FileInfo& info) override;
    std::vector<FileInfo> GetFileInfoList(int32_t key, int32_t sessionType) override;

    bool CreateSendTxtPicParamTable(int32_t table) override;
    bool SetSendTxtPicParam(const int32_t& table, const std::string& msgKey, const std::string& record) override;
    bool GetSendTxtPicParamList(const int32_t& table, std::map<std::string, std::string>& records) override;
    bool GetSendTxtPicParam(const int32_t& table, const std::string& msgKey, std::string& record) override;
    bool DeleteSendTxtPicParam(const int32_t& table, const std::string& msgKey) override;

    bool SaveFileUploadRecord(const std::string& msgId, std::string fileUrl, std::string fullFileName) override;
    bool GetFileUploadRecord(const std::string& msgId, std::string& fileUrl, std::string& fullFileName) override;

    bool SaveMessageMap(const ConversationMessageMap& messages) override;
    bool SaveMessageList(const ConversationKey& key, const ChatMessageList& messages) override;
    bool SaveMessage(const ConversationKey& key, const ChatMessage& message) override;
    bool UpdateMessage(const ConversationKey& key, const double& msgIdx, const ChatMessage& message) override;
    bool DeleteMessageByGid(int32_t k0, int32_t k1, const std::string& msgGid) override;
    bool GetMessageByServerIdx(const ConversationKey& key, const int32_t& serverIdx, ChatMessage& message) override;
    bool GetMessageByIdx(const ConversationKey& key, const double& msgIdx, ChatMessage& message) override;
    bool GetMessagesBefore(const ConversationKey& key, const double& msgIdx, const int32_t& count,
                           const bool& inclusive, ChatMessageList& messages) override;
    bool DeleteMessage(const ConversationKey& key, const double& msgIdx) override;
    double GetLastMsgIdx(const ConversationKey& key) override;

    bool SaveChatFile(const ChatFileKey& key, const ChatFile& file) override;
    bool GetChatFileByPath(const ChatFileKey& key, ChatFile& file) override;

    bool SearchMessages(const SearchQuery& query, ChatMessageList& messages) override;
    bool CountSearchHitsPerConversation(const std::vector<SearchQuery>& queries,
                                        std::vector<ConversationHitCount>& counts) override;
    bool CountSearchHits(const SearchQuery& query, int32_t* count) override;
    bool CountMessagesUpTo(const ConversationKey& key, const double& msgIdx, int32_t* count) override;

    bool GetMsgVersion(int32_t* version) override;
    bool SetMsgVersion(int32_t version) override;
    int32_t GetCurrentMsgVersion() override;

    bool CreateImageAssociatedTable(int32_t table);
    bool CreateImageTempTable(int32_t table);
    bool CreateFileInfoTable(int32_t key, int32_t sessionType);

    static std::string MessageTableName(int32_t k0, int32_t k1);
    static std::string ChatFileTableName(int32_t k0, int32_t k1);
    static std::string FileInfoTableName(int32_t key, int32_t sessionType);
    static std::string SendRecordTableName(int32_t table);

    // The keyword search index (ZelkImmsgDBSearchIndex.cpp): one full-text
    // index of character pairs over every conversation, kept by triggers in
    // the same transaction as every write of a conversation's messages, with
    // the columns the search filters on beside it. A keyword search counts
    // and pages through the index and gives exactly LIKE's rows;
    // conversations whose index is not complete are searched by LIKE alone.
    // OpenDB indexes the conversations stored without it on a thread of its
    // own, slice by slice.
    // Off: OpenDB builds nothing until BuildSearchIndex is called.
    void SetSearchIndexInBackground(bool background) { m_indexInBackground = background; }
    // Builds every missing index now, on the calling thread; false when a
    // step failed.
    bool BuildSearchIndex();
    // True once the background builder has nothing left to do, waiting at
    // most ms for it; what it gathers (below) it indexes at once.
    bool WaitSearchIndexBuilt(int ms);
    // Messages stored one by one are indexed together: the background
    // builder waits until count of them are pending or delay has passed
    // since the first one was stored, on clock (the steady clock when
    // empty), so that each one does not cost the full-text indexes a
    // transaction and a segment of its own. Searches find pending messages
    // meanwhile; a store closed before they are indexed indexes them when it
    // opens again. Conversations stored without the index, and what was
    // pending when the store opened, are indexed at once.
    struct SearchIndexGathering {
        std::chrono::milliseconds delay{2000};
        size_t count = 256;
        std::function<std::chrono::steady_clock::time_point()> clock;
    };
    void SetSearchIndexGathering(const SearchIndexGathering& gathering);
    // Makes the builder read the clock again (a given clock moved on).
    void SearchIndexClockMoved();
    // Whether the builder would index what is pending now rather than wait
    // for more: BuildSearchIndex does now what the builder would do then.
    bool SearchIndexDue();
    bool HasSearchIndex(int32_t k0, int32_t k1);
    // The longest one merge step of the full-text indexes may run: a step
    // still running then is stopped and rolled back, and no merge is tried
    // again until the store opens again (the indexes merge their segments
    // themselves as they are written meanwhile).
    void SetSearchMergeStepLimit(std::chrono::milliseconds limit) { m_mergeStepLimit = limit; }
    // One step of the build: 1 more to do, 0 nothing left, -1 this step
    // failed (its conversation stays searched by LIKE).
    int BuildSearchIndexSlice();

private:
    // A prepared statement kept for the connection. The pointer stays valid
    // until the next call of Prepare; a statement is reset when its Use ends.
    CppSQLite3Statement* Prepare(const std::string& sql);
    void ForgetStatements();
    // Tables seen to exist are remembered, so hot paths skip the schema query.
    bool HasTable(const std::string& table);
    void ForgetTables();
    bool ExecuteBound(const std::string& sql, const std::function<void(CppSQLite3Statement&)>& bind,
                      int* changes = nullptr);

    // Stored local date text to seconds; -1 for a text that is no date.
    int64_t ReadLocalTime(const std::string& text);
    void ReadMessageRow(const CDBQuery& query, ChatMessage& message);
    void ReadSessionRow(const CDBQuery& query, SESSION_INFO& session);
    void ReadFileInfoRow(const CDBQuery& query, FileInfo& info);

    int InitSessionTable();
    bool SaveSessionRow(int32_t ownUserId, const SESSION_INFO& session);
    // Writes the row with the local setting given (the stored one, read by
    // the caller).
    bool WriteSessionRow(int32_t ownUserId, const SESSION_INFO& session, const std::string& localUserConfig);
    bool EnsureMessageTable(const std::string& table);
    // Makes the index of a conversation table's server indexes, which
    // tables of older stores lack, once a connection; without it each
    // lookup by server index (a recall, a long last message) read the whole
    // conversation. A failure is logged and the lookups still work.
    void EnsureServerIndex(const std::string& table);
    // Stores a message in table (a new one, or in place of the one with its
    // msg_idx) and makes it pending for the search index; mark: its
    // conversation's mark, read at the first message of a write.
    bool InsertMessage(const std::string& table, const ChatMessage& message, std::optional<int64_t>& mark);
    bool MarkRecalled(const std::string& table, const ChatMessage& message);
    bool ReadMessages(CppSQLite3Statement& stmt, ChatMessageList& messages, size_t limit);
    // The message whose `column` equals the value bind(stmt) binds to ?1.
    template <class Bind>
    bool ReadMessageWhere(const std::string& table, const char* column, Bind bind, ChatMessage& message);
    bool EnsureChatFileTable(const std::string& table);
    // The conversations' file tables in their current layout; each numbered
    // step once, in its own transaction.
    bool UpgradeChatFileTables();
    bool MigrateOldTable(const std::string& oldName, const std::string& newName);
    bool RewriteOldContents(const std::string& table);
    bool SetImageFile(const std::string& table, const char* createSql, const char* keyColumn,
                      const std::string& id, const std::string& fileName);
    std::string GetImageFile(const std::string& table, const char* keyColumn, const std::string& id);
    // How a keyword is searched (ZelkImmsgDBMessages.cpp).
    struct SearchPlan;
    SearchPlan PlanSearch(const SearchQuery& query);
    std::string BuildSearchSql(const char* head, const std::string& table, const SearchQuery& query,
                               const SearchPlan& plan, const char* tail) const;
    void BindSearch(CppSQLite3Statement& stmt, const SearchQuery& query, const SearchPlan& plan, int& param) const;
    void BindFilters(CppSQLite3Statement& stmt, const SearchQuery& query, const SearchPlan& plan, int& param) const;
    // Counts through the index: of one conversation, or of every one
    // (conversation < 0) by conversation number.
    bool CountIndexedHits(const SearchQuery& query, const SearchPlan& plan, int64_t conversation,
                          std::unordered_map<int64_t, int32_t>& counts);
    bool CountSearchHitsLocked(const SearchQuery& query, int32_t* count);
    // The conversations with pending rows (the one given, or any for
    // conversation < 0), appended; false when they cannot be read.
    bool PendingConversations(int64_t conversation, std::vector<int64_t>& conversations);
    // Binds the numbered parameters sql uses (CountIndexedHits).
    void BindCountParameters(CppSQLite3Statement& stmt, const std::string& sql, const SearchQuery& query,
                             const SearchPlan& plan, int64_t conversation) const;

    // The number of the conversation whose stored messages are to be made
    // pending, -1 for one that has no triggers yet; false when that cannot
    // be read.
    bool SearchIdOf(const std::string& table, int64_t& conversation);
    // The conversation's number in the index, -1 while it has no complete
    // index.
    int64_t SearchConversation(const std::string& table);
    static int64_t FirstDocId(int64_t conversation);
    static int64_t LastDocId(int64_t conversation);
    void OpenSearchIndex();
    // The search index's numbered schema brought to the current one (made:
    // the index was made just now); false when that fails.
    bool UpgradeSearchSchema(bool made);
    // Makes the index of words be built anew when a build that writes no
    // words indexed documents since this one last did; false when that
    // cannot be read or done.
    bool CatchUpWords();
    // One step of the index of words' build after an upgrade: 1 more to do,
    // 0 complete, -1 failed.
    int BuildWordsSlice();
    // Adds to the word list those of words it may not hold yet (in one
    // statement); those added go to listed.
    bool ListWords(const std::unordered_set<std::string>& words, std::vector<std::string>& listed);
    // Adds the pending documents range binds (those the index of words
    // covers) to it; their words go to words.
    bool IndexWords(const std::function<void(CppSQLite3Statement&)>& range, std::unordered_set<std::string>& words);
    // After the commit of the words listed: known from now on.
    void KeepKnownWords(std::vector<std::string>& listed);
    // Whether a listed word holds part (true also when that cannot be read).
    bool SearchWordListHolds(const std::string& part);
    void DropOldIndexState();
    // fresh: table was made just now (nothing of an earlier index to clear).
    bool CreateSearchIndex(const std::string& table, bool fresh = false);
    // Creates the index of table and fills it at once.
    bool FillSearchIndex(const std::string& table);
    // Takes table out of the index (before it is dropped).
    bool ForgetSearchIndex(const std::string& table);
    bool DropSearchDocuments(const std::string& table);
    bool IndexSearchRows(const std::string& table, int64_t conversation, int64_t after, int64_t upTo);
    // Makes the rows of a conversation stored past its mark pending, those
    // up to upTo, at most budget of them, and raises the mark over them;
    // taken: how many rows that took (some may be gone); mark: the mark
    // after it, when the conversation's line was read (left as it is
    // otherwise). false when that fails.
    bool RaiseMark(int64_t conversation, int64_t upTo, int64_t budget, int64_t* taken = nullptr,
                   int64_t* mark = nullptr);
    // Marks of a store whose messages were all made pending as they were
    // stored: each conversation's mark set to its last row (once).
    bool UpgradeMarks();
    // The part of a subquery of rowids that adds the rows of table past its
    // mark (firstDocId: the parameter of its first document id); empty
    // while the marks are not upgraded.
    std::string PastMarkRows(const std::string& table, const char* firstDocId) const;
    bool ReadIndexState(const std::string& table, int64_t& conversation, int64_t& high, int64_t* done = nullptr,
                        bool* ready = nullptr, bool* found = nullptr);
    bool HasTrigger(const std::string& name);
    // The largest of the first count keys of table above after and up to
    // upTo, into last (unchanged when there is none); false when the query
    // fails.
    bool SliceEnd(const std::string& table, const char* key, int64_t after, int64_t upTo, int count, int64_t& last);
    // The conversation table of an index number; empty when unknown.
    std::string SearchTableOf(int64_t conversation);
    // Writes the documents of one slice of pending rows and adds them to the
    // full-text index: 1 done, 0 none pending, -1 failed.
    int IndexPendingDocuments();
    // Wakes the background builder after a write.
    // rows: the messages written or changed (each pends a row at most).
    void NotifyIndexWork(size_t rows);
    // Tells the builder to look at the pending work again.
    void WakeIndexBuilder();
    // One step of merging the full-text indexes' segments (see the
    // source): 1 done, 0 nothing to merge, -1 failed.
    int MergeSegmentsStep();
    // After a run of full slices is merged: its segments go up above the
    // levels of the small commits after it (see the source); 1 done, 0
    // nothing to do, -1 failed.
    int RaiseSegmentLevels();
    // How long the builder still gathers what is pending before it indexes
    // it; zero when it is due (under m_lock).
    std::chrono::steady_clock::duration SearchIndexWait();
    std::chrono::steady_clock::time_point GatheringNow() const;
    // One step of the background builder: as BuildSearchIndexSlice, or 0
    // with wait set while it gathers (now: it gathers no longer).
    int BackgroundIndexStep(bool now, std::chrono::steady_clock::duration& wait);
    void StartSearchIndexBuild();
    void StopSearchIndexBuild();

    CCritSec m_lock;
    std::string m_path;
    std::unordered_map<std::string, std::unique_ptr<CppSQLite3Statement>> m_statements;
    std::unordered_set<std::string> m_tables;
    // The conversation tables whose server-index index was made or tried
    // on this connection.
    std::unordered_set<std::string> m_serverIndexed;
    // Not among the kept statements: it runs while a kept one is mid-result.
    std::unique_ptr<CppSQLite3Statement> m_localToUtc;

    // The search index: whether this connection can have one, the tables
    // whose index is known complete with their numbers, those still to build
    // (under m_lock).
    bool m_indexAvailable = false;
    // The index holds each text's last character as a term of its own.
    bool m_indexLastChar = false;
    // The index of words holds every document (not pending); a failed step
    // of its build leaves it as it is until the store opens again.
    bool m_wordsReady = false;
    bool m_wordsBroken = false;
    // The store's search schema has the index of words: its tables exist
    // and the triggers made now name them.
    bool m_wordsSchema = false;
    // The store marks the slices this build indexes (see CatchUpWords).
    bool m_wordsWriter = false;
    // Words the word list is known to hold (a bounded part of it).
    std::unordered_set<std::string> m_knownWords;
    bool m_indexInBackground = true;
    std::unordered_map<std::string, int64_t> m_indexedTables;
    // Every table asked for: its number when its writes go to the index
    // (complete or not), -1 when they do not.
    std::unordered_map<std::string, int64_t> m_searchIds;
    // The tables of conversation numbers (SearchTableOf).
    std::unordered_map<int64_t, std::string> m_searchTables;
    std::deque<std::string> m_indexPending;
    // The conversations that may have rows stored past their mark (the
    // rows up to it are indexed or pending; those past it are neither and
    // are searched by LIKE), and about how many such rows were stored.
    struct PastMark {
        // Rows of this open's own writes, as ranges of rowids in order.
        std::vector<std::pair<int64_t, int64_t>> rows;
        // Rows stored before the open may be there as well: the table
        // itself tells which.
        bool unknown = false;
    };
    std::map<int64_t, PastMark> m_pastMark;
    size_t m_pastMarkRows = 0;
    // The marks are upgraded: a row stored past its mark is made pending
    // by the builder, not as it is stored.
    bool m_marks = false;
    size_t m_indexTotal = 0;
    struct IndexBuilder;
    bool m_pendingBroken = false;
    // A full slice was indexed since the lowest segments were last merged.
    bool m_bulkIndexed = false;
    // A merge step failed: none is tried again before the next write.
    bool m_mergeBroken = false;
    std::chrono::milliseconds m_mergeStepLimit{3000};
    // A merge step ran past the limit: none is tried again while open.
    bool m_mergeStopped = false;
    SearchIndexGathering m_gathering;
    // When the first write the builder gathers was stored (under m_lock);
    // empty when none waits since its last pass: what is pending then is due.
    std::optional<std::chrono::steady_clock::time_point> m_gatherSince;
    // Messages written or changed since m_gatherSince.
    size_t m_gathered = 0;
    std::mutex m_builderLock;
    std::shared_ptr<IndexBuilder> m_builder;
};

} // namespace Quarn
