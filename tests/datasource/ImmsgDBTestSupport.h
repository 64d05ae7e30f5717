// A chat message store opened on a fresh keyed file in a temporary folder, and
// the small builders the store's tests share.
#pragma once

#include "DataSourceTestSupport.h"
#include "ZelkImmsgDB.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace Quarn::testing {

// Central Europe: one hour ahead in winter, two in summer.
constexpr const char* kZoneWithDst = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kZoneWithoutDst = "UTC0";

class ImmsgDBTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1); }

    // One value of the first row, as text; "<none>" when there is no row.
    std::string Scalar(const std::string& sql)
    {
        CDBQuery q;
        if (!m_db.SelectSQL(sql.c_str(), q) || q.Eof())
            return "<none>";
        return q.GetStringField(0);
    }
    int Count(const std::string& table) { return std::stoi(Scalar("SELECT count(*) FROM [" + table + "]")); }
    int ColumnCount(const std::string& table)
    {
        CDBQuery q;
        EXPECT_TRUE(m_db.SelectSQL(("SELECT * FROM [" + table + "] LIMIT 0").c_str(), q));
        return q.NumFields();
    }
    bool HasTable(const std::string& table)
    {
        return Scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='" + table + "'") == "1";
    }

    static ChatMessage Message(double idx, const std::string& body = "hello", int64_t sendTime = 1600000000)
    {
        ChatMessage m;
        m.msg_idx = idx;
        m.msg_gid = "gid-" + std::to_string(idx);
        m.msgID = 100;
        m.msgIndex = static_cast<int>(idx);
        m.sender = 10025;
        m.senderText = "Alice";
        m.receiver = 20001;
        m.sendTime = sendTime;
        m.msgType = 1;
        m.contentType = 1;
        const std::string content = "{\"content\":[{\"type\":0,\"text\":\"" + body + "\"}]}";
        m.content.assign(content.begin(), content.end());
        m.body_content = body;
        m.msgFlag = "0";
        return m;
    }

    static std::vector<double> Indexes(const ChatMessageList& list)
    {
        std::vector<double> out;
        for (const ChatMessage& m : list)
            out.push_back(m.msg_idx);
        return out;
    }

    static std::string Content(const ChatMessage& m) { return std::string(m.content.begin(), m.content.end()); }

    ScopedProgramDir m_dir;
    CZelkImmsgDB m_db;
};

} // namespace Quarn::testing
