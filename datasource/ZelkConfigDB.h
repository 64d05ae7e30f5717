/*
 * Keeps the program's settings behind IZelkConfigDB: typed key/value entries, hot keys, file
 * paths, font attributes and two sets of stored reply texts. The database is a private member, not
 * a base class, so callers reach it only through the calls declared here. The private helpers take
 * the key or table name as an argument, which lets one body serve several settings. A pointer to
 * the shared-settings object is held beside the database.
 */
#pragma once

#include "CritSec.h"
#include "DbBase.h"

#include <ZelkDataSource/IZelkConfigDB.h>
#include <ZelkDataSource/IZelkShareData.h>

#include <functional>

namespace Quarn {

class CZelkConfigDB : public IZelkConfigDB {
public:
    // Binds the shared-settings object through the library's export, loaded by
    // name from the program folder.
    CZelkConfigDB();
    // For callers that already hold the shared-settings object.
    explicit CZelkConfigDB(IZelkShareData* shareData);
    ~CZelkConfigDB() override;

    bool OpenDB(const char* path) override;
    bool CloseDB() override;
    // Answered by m_db alone; the shared-settings object takes no part.
    std::string TakeSetAsideFile() override { return m_db.TakeSetAsideFile(); }
    void SetDamageHandler(std::function<void()> handler) override { m_db.SetDamageHandler(std::move(handler)); }
    bool SetIntValue(const char* key, int value) override;
    // A returned 0 cannot by itself tell a missing key from a stored 0, so that answer travels
    // separately in found.
    int GetIntValue(const char* key, bool& found) override;
    bool SetBoolValue(const char* key, bool value) override;
    bool GetBoolValue(const char* key, bool& found) override;
    bool SetStringValue(const char* key, const char* value) override;
    std::string GetStringValue(const char* key, bool& found) override;

    bool SetShowMainWndHotKey(uint16_t keyCode, uint16_t modifiers) override;
    bool SetScreenShotsHotKey(uint16_t keyCode, uint16_t modifiers) override;
    bool SetGetMsgHotKey(uint16_t keyCode, uint16_t modifiers) override;
    bool GetShowMainWndHotKey(uint16_t& keyCode, uint16_t& modifiers) override;
    bool GetScreenShotsHotKey(uint16_t& keyCode, uint16_t& modifiers) override;
    bool GetGetMsgHotKey(uint16_t& keyCode, uint16_t& modifiers) override;

    std::string GetUserDataFilePath() override;
    std::string GetReceiveFilePath() override;
    bool SetReceiveFilePath(const char* path) override;
    std::string GetCacheFilePath() override;
    bool SetFontName(const char* name) override;
    // Returns nothing, unlike SetFontName: a caller that must know the outcome has to read the
    // value back with GetFontSize.
    void SetFontSize(int size) override;
    void SetFontColor(long color) override;
    void SetFontBold(bool bold) override;
    void SetFontItalic(bool italic) override;
    void SetFontUnderLine(bool underline) override;
    std::string GetFontName() override;
    int GetFontSize() override;
    long GetFontColor() override;
    bool GetFontBold() override;
    bool GetFontItalic() override;
    bool GetFontUnderLine() override;
    std::string GetLoginVoicePath() override;
    std::string GetSystemVoicePath() override;
    std::string GetOnlineVoicePath() override;

    bool AddFasterReplyMessage(const ReplyMessage& reply) override;
    std::string GetFasterReplyMessage(int keyIndex) override;
    std::string GetSelectedFasterReplyMessage(bool enabled) override;
    bool GetFasterReplyMessageList(ReplyMessageList& replies) override;
    bool DeleteFasterReplyMessage(int keyIndex) override;
    bool SelectFasterReplyMessage(int keyIndex, bool select) override;
    bool EditFasterReplyMessage(int keyIndex, const char* text) override;
    int GetFasterReplyMessageCount() override;
    bool AddAutoReplyMessage(const ReplyMessage& reply) override;
    std::string GetSelectedAutoReplyMessage(bool enabled) override;
    std::string GetAutoReplyMessage(int keyIndex) override;
    bool GetAutoReplyMessageList(ReplyMessageList& replies) override;
    bool DeleteAutoReplyMessage(int keyIndex) override;
    bool SelectAutoReplyMessage(int keyIndex, bool select) override;
    bool EditAutoReplyMessage(int keyIndex, const char* text) override;
    int GetAutoReplyMessageCount() override;

    bool GetEnterCtrl() override;

private:
    bool SetText(const char* key, const std::string& value);
    std::string TextOrDefault(const char* key, const std::string& fallback);
    // The getter parameter fits the three public hot key getters, which share one signature. They
    // are virtual, so a call through this pointer still reaches an override in a derived class.
    bool SetHotKey(const char* codeKey, const char* modKey, uint16_t keyCode, uint16_t modifiers,
                   bool (CZelkConfigDB::*getter)(uint16_t&, uint16_t&));
    // One hot key is two values under two keys, hence a default for the code and another for the
    // modifiers.
    bool GetHotKey(const char* codeKey, const char* modKey, uint16_t defaultCode,
                   uint16_t defaultModifiers, uint16_t& keyCode, uint16_t& modifiers);

    // These eight helpers mirror the public faster-reply and auto-reply methods argument for
    // argument, with the table name added in front. A change to one signature therefore concerns
    // both families.
    bool AddReply(const char* table, const ReplyMessage& reply);
    std::string GetReply(const char* table, int keyIndex);
    std::string GetSelectedReply(const char* table, bool enabled);
    bool GetReplyList(const char* table, ReplyMessageList& replies);
    bool DeleteReply(const char* table, int keyIndex);
    bool SelectReply(const char* table, int keyIndex, bool select);
    bool EditReply(const char* table, int keyIndex, const char* text);
    int GetReplyCount(const char* table);

    // Declared before m_db, so it is constructed first and destroyed last: the lock still exists
    // while m_db's destructor runs.
    CCritSec m_lock;
    CDBBase m_db;
    // A plain pointer: the end of this object's lifetime does not by itself delete or release what
    // it points to.
    IZelkShareData* m_pShareData = nullptr;
};

} // namespace Quarn
