// Answers of the AppManager calls, on Ice client threads. The catalogue
// answers drive the chain (categories → app list → app details); their
// failures end it.
#pragma once

#include <ZelkSlice/ZelkLogin.h>
#include <ZelkSlice/ZelkService.h>

#include <Ice/Exception.h>
#include <Ice/LocalObject.h>
#include <IceUtil/Shared.h>

#include <memory>
#include <string>

namespace Zelk {

class AppManagerCookie : public Ice::LocalObject {
public:
    explicit AppManagerCookie(int id) : appId(id) {}
    int appId;
};
typedef IceUtil::Handle<AppManagerCookie> AppManagerCookiePtr;

class ZelkAppManagerCallBack : public IceUtil::Shared {
public:
    void queryAppCategoryCB(const QueryAppCategoryResponse& response);
    void getUserAppListCB(const GetAppListResponse& response);
    void queryAppInfoCB(const QueryAppInfoResponse& response);
    void getAppLogoCB(const GetAppLogoResponse& response, const AppManagerCookiePtr& cookie);
    void getAppLogoFailure(const Ice::Exception& ex, const AppManagerCookiePtr& cookie);
    void ignoreFailure(const Ice::Exception& ex);
};
typedef IceUtil::Handle<ZelkAppManagerCallBack> ZelkAppManagerCallBackPtr;

// Whoever asked for single sign-on tokens to open an app; the two texts it
// passed in come back unchanged.
class ISsoTokenReceiver {
public:
    virtual ~ISsoTokenReceiver() = default;
    virtual void GetSsoTokenS2C(const std::string& first, const std::string& second,
                                const GetSsoTokenResponse& response) = 0;
};

// The answer object of the launcher's getSsoToken request. It keeps the
// receiver alive until the answer came: the launcher may be gone by then, and
// the receiver it hands over knows that.
class ZelkSsoCallBack : public IceUtil::Shared {
public:
    ZelkSsoCallBack(std::shared_ptr<ISsoTokenReceiver> launcher, const std::string& first, const std::string& second)
        : m_launcher(std::move(launcher)), m_first(first), m_second(second)
    {
    }
    void getSsoTokenCB(const GetSsoTokenResponse& response);
    // A failed request opens nothing and tells nobody.
    void getSsoTokenFailure(const Ice::Exception&) {}

private:
    std::shared_ptr<ISsoTokenReceiver> m_launcher;
    std::string m_first;
    std::string m_second;
};
typedef IceUtil::Handle<ZelkSsoCallBack> ZelkSsoCallBackPtr;

} // namespace Zelk
