// Read receipts of the user's messages, per conversation: who read which
// message on which device, and a small record of receipt flags per message.
// Texts, the database path included, are UTF-8.
#pragma once

#include <ZelkDataSource/IZelkStoreFile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn {

// The conversation: its session type and its key (4 and 1213 for broadcasts).
struct MsgReportKey {
    int32_t k0 = 0;
    int32_t k1 = 0;
};

// One reader of a message.
struct MsgReportRow {
    int32_t user_id = 0;
    std::string user_name;
    std::string user_nameen;
    std::string user_nametc;
    int32_t department_id = 0;
    std::string mobile_report; // "1": read on the mobile device
    std::string pc_report; // "1": read on the computer
    int64_t lastupdate_time = 0; // seconds since 1970
};

struct MsgReportList {
    int32_t reserved = 0; // not stored
    int32_t msg_id = 0;
    int32_t msg_State = 0;
    std::vector<MsgReportRow> rows;
};

struct SendedFlag {
    int32_t msg_id = 0;
    bool msg_sendedflag = false; // a read receipt was sent for the message
    bool msg_isender = false; // the user sent the message
    bool msg_isneedreport = false; // the message asks for receipts
    int32_t msg_sumnum = 0; // receivers
    int32_t msg_unreadnum = 0; // receivers who have not read it
};

class IZelkMsgReportDB : public IZelkStoreFile {
public:
    virtual ~IZelkMsgReportDB() = default;

    virtual bool InitDB(const char* path) = 0;
    virtual bool CloseDB() = 0;
    virtual bool IsOpen() = 0;
    // Writes one row per reader; a reader written again replaces its row.
    virtual bool UpdateMsgReportList(MsgReportKey key, const MsgReportList& list) = 0;
    // In: msg_id. Out: msg_State of the first row, rows appended.
    virtual bool GetMsgReportList(MsgReportKey key, MsgReportList& list) = 0;
    virtual bool GetMaxLastUpdatetime(MsgReportKey key, const int32_t& msgId, int64_t& time) = 0;
    virtual bool UpdateSendedMsgReportFlag(MsgReportKey key, const SendedFlag& flag) = 0;
    virtual bool UpdateSendedMsgReportFlagList(MsgReportKey key, const std::vector<SendedFlag>& flags) = 0;
    // In: msg_id. Out: the rest.
    virtual bool GetSendedMsgReportFlag(MsgReportKey key, SendedFlag& flag) = 0;
    virtual bool GetSendedMsgReportFlagList(MsgReportKey key, std::vector<SendedFlag>& flags) = 0;
    // Readers who have read the message on neither device.
    virtual int32_t GetMsgReportUnreadCount(MsgReportKey key, int32_t msgId) = 0;
};

} // namespace Quarn
