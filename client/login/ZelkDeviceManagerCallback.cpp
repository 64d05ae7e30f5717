#include "login/ZelkDeviceManagerCallback.h"

#include "ZelkRequestRoad.h"

#include <ZelkIce/Error2String.h>
#include <ZelkSlice/ZelkLocalException.h>

#include <glog/logging.h>

#include <sstream>

namespace Zelk {

namespace {

constexpr int kAlreadyRegistered = 202;

std::string Text(const IceUtil::Exception& ex)
{
    std::ostringstream os;
    os << ex;
    return os.str();
}

} // namespace

bool ZelkDeviceManagerCallback::ReqRegisterDevice(const ZelkIceLib::CoordinatorProxyPtr& coordinator)
{
    Glacier2::SessionHelperPtr helper = coordinator->GetCacheSessionHelper();
    if (!helper)
        return false;
    return IssueRequest("[ZelkSystemRouter]==>", [&] {
        LoginUnitiesPtr context = LoginUnities::GetInstance();
        RegisterDeviceRequest request;
        request.computerId = context->MakeComputerId();
        context->SaveComputerId(request.computerId);
        request.corpId = context->GetCorpId();
        request.clientVersion = context->GetClientVersion();
        request.reserved1 = 0;
        request.reserved2 = 0;
        request.osVersion = context->GetOSVersion();
        DeviceManagerPrx manager =
            DeviceManagerPrx::uncheckedCast(helper->communicator()->stringToProxy("Zelk.DeviceManager.ID"));
        ZelkDeviceManagerCallbackPtr callback = new ZelkDeviceManagerCallback(Ice::getProcessLogger(), coordinator);
        manager->begin_registerDevice(request, newCallback_DeviceManager_registerDevice(
                                                   callback, &ZelkDeviceManagerCallback::registerDeviceCB,
                                                   &ZelkDeviceManagerCallback::registerDeviceFailureCB));
    });
}

void ZelkDeviceManagerCallback::registerDeviceCB(const RegisterDeviceResponse& response)
{
    // A refusal and a failed store step are reported as values, like Ice's failures.
    if (response.retCode != 0 && response.retCode != kAlreadyRegistered)
        return handleException(ZelkException(response.retCode, Error2String::Err2Str(response.retCode)));
    if (!LoginUnities::GetInstance()->SaveDeviceRegistration(response))
        return handleException(ZelkLocalException(__FILE__, __LINE__, 21001, "保存设备注册失败"));
    m_coordinator->GetSingalObserver()->SignalHandle(m_coordinator);
}

void ZelkDeviceManagerCallback::handleException(const IceUtil::Exception& ex)
{
    if (const auto* server = dynamic_cast<const ZelkException*>(&ex)) {
        std::ostringstream os;
        os << "[ZelkDeviceManager]==>" << server->reason << "(" << server->code << ")";
        m_logger->error(os.str());
    } else {
        m_logger->error("[ZelkDeviceManager]==>" + Text(ex));
    }
    m_coordinator->GetSingalObserver()->SignalError(m_coordinator, Error2String::Exception2Str(ex));
}

void ZelkDeviceManagerCallback::registerDeviceFailureCB(const Ice::Exception& ex)
{
    m_logger->error("[ZelkDeviceManager]==>" + Text(ex));
    m_coordinator->GetSingalObserver()->SignalError(m_coordinator, Error2String::Exception2Str(ex));
}

void ZelkDeviceManagerCallback::getDeviceStateCB(const GetDeviceStateResponse& response)
{
    LOG(INFO) << "getDeviceStateCB: [retCode=" << response.retCode << ", userID=" << response.userID << "]"
              << std::endl;
    const bool ours = response.retCode == 0 && response.userID == LoginUnities::GetInstance()->GetUserId();
    m_coordinator->GetSingalObserver()->SignalDeviceState(m_coordinator, ours);
}

void ZelkDeviceManagerCallback::getDeviceStateFailureCB(const Ice::Exception& ex)
{
    LOG(ERROR) << "getDeviceStateFailureCB: " << ex;
    m_coordinator->GetSingalObserver()->SignalDeviceState(m_coordinator, false);
}

} // namespace Zelk
