// The receipt store: two tables per conversation, made on its first write.
// Every operation but IsOpen runs under the store's lock.
#pragma once

#include "CritSec.h"
#include "DbBase.h"

#include <ZelkDataSource/IZelkMsgReportDB.h>

#include <functional>

namespace Quarn {

class CZelkMsgReportDB : public IZelkMsgReportDB {
public:
    CZelkMsgReportDB() = default;
    CZelkMsgReportDB(const CZelkMsgReportDB&) = delete;
    CZelkMsgReportDB& operator=(const CZelkMsgReportDB&) = delete;
    ~CZelkMsgReportDB() override = default;

    bool InitDB(const char* path) override;
    bool CloseDB() override;
    std::string TakeSetAsideFile() override { return m_db.TakeSetAsideFile(); }
    void SetDamageHandler(std::function<void()> handler) override { m_db.SetDamageHandler(std::move(handler)); }
    bool IsOpen() override;
    bool UpdateMsgReportList(MsgReportKey key, const MsgReportList& list) override;
    bool GetMsgReportList(MsgReportKey key, MsgReportList& list) override;
    bool GetMaxLastUpdatetime(MsgReportKey key, const int32_t& msgId, int64_t& time) override;
    bool UpdateSendedMsgReportFlag(MsgReportKey key, const SendedFlag& flag) override;
    bool UpdateSendedMsgReportFlagList(MsgReportKey key, const std::vector<SendedFlag>& flags) override;
    bool GetSendedMsgReportFlag(MsgReportKey key, SendedFlag& flag) override;
    bool GetSendedMsgReportFlagList(MsgReportKey key, std::vector<SendedFlag>& flags) override;
    int32_t GetMsgReportUnreadCount(MsgReportKey key, int32_t msgId) override;

    // "2024-05-01 08:00:00" read as local time with daylight saving off, low
    // 32 bits kept; an empty or unreadable text gives 0.
    static int64_t LocalTimeTextToTime(const std::string& text);

private:
    // The checks every operation starts with; a failure is logged under the
    // operation's own name.
    bool IsOpenLogged(const char* who);
    bool HasTableLogged(const char* who, const std::string& table);
    // Makes the table on its first write; `columns` is the text after its name.
    bool CreateTable(const char* who, const std::string& table, const char* columns);
    bool WriteFlags(const std::string& table, const std::vector<SendedFlag>& flags);

    CDBBase m_db;
    CCritSec m_lock;
};

} // namespace Quarn
