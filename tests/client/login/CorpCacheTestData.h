// Corporation records with every field set to a distinct value, so a field
// lost or swapped on the way to disk and back shows.
#pragma once

#include <ZelkSlice/ZelkLogin.h>

namespace ZelkTest {

inline Zelk::GetCorpInfoNewResponse SampleCorpInfo()
{
    Zelk::GetCorpInfoNewResponse r;
    r.retCode = 7;
    r.corp.corpID = 1001;
    r.corp.corpCode = "demo";
    r.corp.corpName = "演示公司";
    r.corp.corpText1 = "not kept 1";
    r.corp.corpText2 = "not kept 2";
    // The zero byte would cut the logo short if it were handled as a C string, and 0xFF is not
    // valid in UTF-8 text.
    r.corp.logo = Zelk::ByteSeq{0x89, 'P', 'N', 'G', 0x00, 0xFF};
    r.corp.authType = 1;
    // Needs more than 32 bits: cut to an int, 0x100000002 would come back as 2.
    r.corp.corpUrlVersion = 0x100000002LL;
    r.corp.corpConfigVersion = -3;
    r.corp.lastUpdate = 1700000000123LL;
    return r;
}

// Derives the remaining texts and the time from the id, so entries cannot be confused: id 2 gives
// "url2", "user2", "pwd2" and 5000000002, which is also beyond 32 bits.
inline Zelk::CorpUrl Url(int id, int type, int priority, int protocol, const std::string& instance,
                         const std::string& ip, int port)
{
    Zelk::CorpUrl u;
    u.serverID = id;
    u.serverType = type;
    u.priority = priority;
    u.serverProtocol = protocol;
    u.instanceName = instance;
    u.serverIP = ip;
    u.port = port;
    u.url = "url" + std::to_string(id);
    u.accessUser = "user" + std::to_string(id);
    u.accessPwd = "pwd" + std::to_string(id);
    u.lastUpdate = 5000000000LL + id;
    return u;
}

inline Zelk::GetCorpUrlResponse SampleCorpUrl()
{
    Zelk::GetCorpUrlResponse r;
    r.retCode = 0;
    r.corpUrlVersion = 0x7FFFFFFFFFFFLL;
    r.urlList.push_back(Url(1, 0, 0, 2, "Glacier2-SSL", "10.0.0.1", 5100));
    r.urlList.push_back(Url(2, 1, 3, 0, "dfs", "10.0.0.2", 22122));
    // Shares type, priority, protocol and instance name with the first entry, so only the id, the
    // address, the port and the derived values show whether the order was kept.
    r.urlList.push_back(Url(3, 0, 0, 2, "Glacier2-SSL", "10.0.0.3", 5101));
    return r;
}

inline Zelk::CorpConfig Config(const std::string& name, const std::string& value, int state)
{
    Zelk::CorpConfig c;
    c.configName = name;
    c.configValue = value;
    c.configState = state;
    // The same time for every entry; the name, value and state tell entries apart.
    c.lastUpdate = 9000000000LL;
    return c;
}

inline Zelk::GetSystemConfigResponse SampleSystemConfig()
{
    Zelk::GetSystemConfigResponse r;
    r.retCode = 0;
    r.corpConfigVersion = 42;
    r.configList.push_back(Config("zelk_config_user_lock_time", "15", 0));
    r.configList.push_back(Config("zelk_perm_send_file", "1", 3));
    return r;
}

} // namespace ZelkTest
