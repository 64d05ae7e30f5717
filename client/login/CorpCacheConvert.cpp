/*
 * Each record type has a pair of functions here, one that copies a response field by field into a
 * protocol-buffer message and serialises it, and one that parses the bytes and copies the fields
 * back. The two halves of a pair name the same fields, so a field added to one side must be added
 * to the other or it is lost on the round trip. The readers touch the caller's response only after
 * the parse has succeeded. Nothing is shared between calls.
 */
#include "login/CorpCacheConvert.h"

#include <ZelkPB/ZelkPbClientData.pb.h>

namespace Zelk {

namespace {

// Fills a message in place: the caller passes the element it has just added to the repeated field,
// so no temporary message is copied.
void ToPb(const CorpConfig& from, ZelkClient::msgCorpConfig& to)
{
    to.set_configname(from.configName);
    to.set_configvalue(from.configValue);
    to.set_configstate(from.configState);
    to.set_lastupdate(from.lastUpdate);
}

CorpConfig FromPb(const ZelkClient::msgCorpConfig& from)
{
    CorpConfig to;
    to.configName = from.configname();
    to.configValue = from.configvalue();
    to.configState = from.configstate();
    to.lastUpdate = from.lastupdate();
    return to;
}

} // namespace

// Built from the iterator range, not from a C string, so zero bytes inside a logo survive: the
// bytes 1, 0, 2 give a string of length 3.
std::string ByteSeqToString(const ByteSeq& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

ByteSeq StringToByteSeq(const std::string& bytes)
{
    return ByteSeq(bytes.begin(), bytes.end());
}

bool CorpInfoToPb(const GetCorpInfoNewResponse& response, std::string& bytes)
{
    ZelkClient::msgCorpInfoResponse pb;
    pb.set_retcode(response.retCode);
    // The nested message belongs to pb, so the pointer is valid only as long as pb is and must not
    // be deleted.
    ZelkClient::msgCorpInfo* corp = pb.mutable_corpinfo();
    corp->set_corpid(response.corp.corpID);
    corp->set_corpcode(response.corp.corpCode);
    corp->set_corpname(response.corp.corpName);
    corp->set_logo(ByteSeqToString(response.corp.logo));
    corp->set_authtype(response.corp.authType);
    corp->set_corpurlversion(response.corp.corpUrlVersion);
    corp->set_corpconfigversion(response.corp.corpConfigVersion);
    corp->set_lastupdate(response.corp.lastUpdate);
    // Assignment replaces whatever the caller's string held before.
    bytes = pb.SerializeAsString();
    return true;
}

bool CorpUrlToPb(const GetCorpUrlResponse& response, std::string& bytes)
{
    ZelkClient::msgCorpUrlResponse pb;
    pb.set_retcode(response.retCode);
    pb.set_corpurlversion(response.corpUrlVersion);
    // Entries are added in list order, and the reader walks them in the same order, so the
    // sequence survives the round trip.
    for (const CorpUrl& url : response.urlList) {
        ZelkClient::msgCorpUrl* item = pb.add_rcorpurl();
        item->set_serverid(url.serverID);
        item->set_servertype(url.serverType);
        item->set_priority(url.priority);
        item->set_serverprotocol(url.serverProtocol);
        item->set_instancename(url.instanceName);
        item->set_serverip(url.serverIP);
        item->set_port(url.port);
        item->set_url(url.url);
        item->set_accessuser(url.accessUser);
        item->set_accesspwd(url.accessPwd);
        item->set_lastupdate(url.lastUpdate);
    }
    bytes = pb.SerializeAsString();
    return true;
}

bool SystemConfigToPb(const GetSystemConfigResponse& response, std::string& bytes)
{
    ZelkClient::msgGetSystemConfigResponse pb;
    pb.set_retcode(response.retCode);
    pb.set_corpconfigversion(response.corpConfigVersion);
    for (const CorpConfig& config : response.configList)
        ToPb(config, *pb.add_rsystemconfig());
    bytes = pb.SerializeAsString();
    return true;
}

bool PbToCorpInfo(const std::string& bytes, GetCorpInfoNewResponse& response)
{
    ZelkClient::msgCorpInfoResponse pb;
    // Emptiness is tested first because a parser can accept zero bytes as a message with no fields
    // set.
    if (bytes.empty() || !pb.ParseFromString(bytes))
        return false;
    response.retCode = pb.retcode();
    const ZelkClient::msgCorpInfo& corp = pb.corpinfo();
    response.corp.corpID = corp.corpid();
    response.corp.corpCode = corp.corpcode();
    response.corp.corpName = corp.corpname();
    response.corp.logo = StringToByteSeq(corp.logo());
    response.corp.authType = corp.authtype();
    response.corp.corpUrlVersion = corp.corpurlversion();
    response.corp.corpConfigVersion = corp.corpconfigversion();
    response.corp.lastUpdate = corp.lastupdate();
    return true;
}

bool PbToCorpUrl(const std::string& bytes, GetCorpUrlResponse& response)
{
    ZelkClient::msgCorpUrlResponse pb;
    if (bytes.empty() || !pb.ParseFromString(bytes))
        return false;
    // The scalars are overwritten while the list grows: a response already holding 2 URLs, read
    // from a record of 3, ends with 5. Pass an empty list to get the record alone.
    response.retCode = pb.retcode();
    response.corpUrlVersion = pb.corpurlversion();
    for (const ZelkClient::msgCorpUrl& item : pb.rcorpurl()) {
        CorpUrl url;
        url.serverID = item.serverid();
        url.serverType = item.servertype();
        url.priority = item.priority();
        url.serverProtocol = item.serverprotocol();
        url.instanceName = item.instancename();
        url.serverIP = item.serverip();
        url.port = item.port();
        url.url = item.url();
        url.accessUser = item.accessuser();
        url.accessPwd = item.accesspwd();
        url.lastUpdate = item.lastupdate();
        response.urlList.push_back(url);
    }
    return true;
}

bool PbToSystemConfig(const std::string& bytes, GetSystemConfigResponse& response)
{
    ZelkClient::msgGetSystemConfigResponse pb;
    if (bytes.empty() || !pb.ParseFromString(bytes))
        return false;
    response.retCode = pb.retcode();
    response.corpConfigVersion = pb.corpconfigversion();
    // As with the URLs, entries land behind those already in the list, and a repeated configName
    // is kept as a second entry.
    for (const ZelkClient::msgCorpConfig& item : pb.rsystemconfig())
        response.configList.push_back(FromPb(item));
    return true;
}

} // namespace Zelk
