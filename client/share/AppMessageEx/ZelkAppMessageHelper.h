// A small channel to the company's web applications: a JSON body sent to an
// app id and a request path through AppMessageManager.sendAppMessage, and
// the JSON reply handled by what the request was for (the content type,
// which travels only in the cookie).
#pragma once

#include <ZelkSlice/ZelkService.h>

#include <Ice/Exception.h>
#include <Ice/LocalObject.h>
#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>
#include <json/value.h>
#include <sigslot/sigslot.h>

#include <string>

namespace Zelk {

// What a request was for.
enum AppMsgContentType {
    kAppMsgBadge = 0,
    kAppMsgQRCode = 1,
    kAppMsgStateChanged = 2,
};

// The app that answers the QR-code and changed-state requests.
constexpr int kSystemAppId = 153;

class ZAMCookie : public Ice::LocalObject {
public:
    ZAMCookie(int id, int type) : appId(id), contentType(type) {}
    int appId;
    int contentType;
};
typedef IceUtil::Handle<ZAMCookie> ZAMCookiePtr;

class ZAMHelper;
typedef IceUtil::Handle<ZAMHelper> ZAMHelperPtr;

class ZAMHelper : public IceUtil::Shared {
public:
    // Created on the first call and kept for the process.
    static ZAMHelperPtr GetInstance();

    // True when the asynchronous call was started.
    bool ReqAppMsg(int appId, int contentType, const std::string& url, const Json::Value& body);
    // The badge counts of one app (no body).
    bool ReqAppMsgNoBody(int appId, const std::string& url);
    bool ReqQRCodeImage(const std::string& text, int size);
    // The users whose state changed since the roster store's mark.
    bool ReqStateChangedUsers();

    // The text a body travels as: compact, members sorted by key, then a line
    // feed; no body is "null\n".
    static std::string BodyText(const Json::Value& body);
    static Json::Value QRCodeBody(const std::string& text, int size);
    // "timestamp": the roster store's mark of changed states as decimal text.
    static Json::Value StateChangedBody();
    static SendAppMessageRequest MakeRequest(int appId, const std::string& url, const Json::Value& body);

    // appId, to-do count, unread count.
    sigslot::signal3<int, int, int> SignalAppBadge;
    // retCode and the picture data (or the error text when retCode is not 0).
    sigslot::signal2<int, const std::string&> SignalQRCodeImage;
};

class ZAMCallBack : public IceUtil::Shared {
public:
    void cbSendAppMessage(const SendAppMessageResponse& response, const ZAMCookiePtr& cookie);
    void excbSendAppMessage(const Ice::Exception& ex, const ZAMCookiePtr& cookie);

private:
    // The reply's root object, handed to the reader of its content type.
    void OnReply(const ZAMCookie& cookie, const std::string& text, const Json::Value& root);
    void OnBadgeReply(int appId, const Json::Value& root);
    void OnQRCodeReply(const Json::Value& root);
    void OnStateChangedReply(const Json::Value& root);
};
typedef IceUtil::Handle<ZAMCallBack> ZAMCallBackPtr;

} // namespace Zelk
