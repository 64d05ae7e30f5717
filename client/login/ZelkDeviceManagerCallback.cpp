/*
 * Registers this computer as a device on a coordinator's cached Glacier2 session and turns the
 * server's answers into that coordinator's signals. ReqRegisterDevice starts the call and hands
 * Ice an object holding the coordinator; the answer or the failure comes back to that object and
 * ends in ReportRegistered, which lets the login chain go on or signals an error. The device-state
 * answers end in a single yes-or-no signal.
 */
#include "login/ZelkDeviceManagerCallback.h"

#include "ZelkRequestRoad.h"

#include <glog/logging.h>

namespace Zelk {

namespace {

// registerDeviceCB lets this code through beside 0; a retCode of 5, say, becomes a refusal with
// code 5.
constexpr int kAlreadyRegistered = 202;

} // namespace

// True means only that the call was started; its result comes later through the signals. False,
// for no cached session or an Ice exception on the way, brings no signal, so the caller has to act
// on it.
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
        // Ice keeps a handle to this object until the answer is delivered, so it outlives this
        // function without another owner.
        ZelkDeviceManagerCallbackPtr callback = new ZelkDeviceManagerCallback(Ice::getProcessLogger(), coordinator);
        manager->begin_registerDevice(request, newCallback_DeviceManager_registerDevice(
                                                   callback, &ZelkDeviceManagerCallback::registerDeviceCB,
                                                   &ZelkDeviceManagerCallback::registerDeviceFailureCB));
    });
}

// The answers stay on the Ice client thread that delivered them, where the
// login chain takes its next step from the coordinator's signals.
void ZelkDeviceManagerCallback::registerDeviceCB(const RegisterDeviceResponse& response)
{
    ZelkDeviceManagerCallbackPtr self(this);
    AnswerRequest(
        ReportThread::kIceClient,
        [&]() -> RequestOutcome {
            // A device already registered goes on as a new one does.
            if (response.retCode != 0 && response.retCode != kAlreadyRegistered)
                return RequestOutcome::FromRetCode(response.retCode);
            // Stored while settling, so the registration is saved before SignalHandle starts the
            // next step. A failed save goes out through SignalError instead, as a client error.
            if (!LoginUnities::GetInstance()->SaveDeviceRegistration(response))
                return RequestOutcome::Local(21001, "保存设备注册失败");
            return RequestOutcome::Answered();
        },
        [self](const RequestOutcome& outcome) { self->ReportRegistered(outcome); });
}

void ZelkDeviceManagerCallback::registerDeviceFailureCB(const Ice::Exception& ex)
{
    ZelkDeviceManagerCallbackPtr self(this);
    AnswerFailure(ReportThread::kIceClient, ex, [self](const RequestOutcome& outcome) { self->ReportRegistered(outcome); });
}

void ZelkDeviceManagerCallback::ReportRegistered(const RequestOutcome& outcome)
{
    if (outcome.ok()) {
        m_coordinator->GetSingalObserver()->SignalHandle(m_coordinator);
        return;
    }
    m_logger->error("[ZelkDeviceManager]==>" + outcome.Describe());
    m_coordinator->GetSingalObserver()->SignalError(m_coordinator, outcome.Error());
}

// Whether this computer's device is the signed-in user's: a refusal and a
// failure say no.
void ZelkDeviceManagerCallback::getDeviceStateCB(const GetDeviceStateResponse& response)
{
    LOG(INFO) << "getDeviceStateCB: [retCode=" << response.retCode << ", userID=" << response.userID << "]"
              << std::endl;
    ZelkDeviceManagerCallbackPtr self(this);
    // With user 7 signed in, retCode 0 and userID 7 signal true; userID 8, or any other retCode,
    // signals false.
    const bool ours = response.userID == LoginUnities::GetInstance()->GetUserId();
    AnswerRequest(
        ReportThread::kIceClient, [&] { return RequestOutcome::FromRetCode(response.retCode); },
        [self, ours](const RequestOutcome& outcome) {
            self->m_coordinator->GetSingalObserver()->SignalDeviceState(self->m_coordinator, outcome.ok() && ours);
        });
}

void ZelkDeviceManagerCallback::getDeviceStateFailureCB(const Ice::Exception& ex)
{
    ZelkDeviceManagerCallbackPtr self(this);
    AnswerFailure(ReportThread::kIceClient, ex, [self](const RequestOutcome& outcome) {
        LOG(ERROR) << "getDeviceStateFailureCB: " << outcome.Describe();
        // Listeners hear the same false as for another user's device; only the log tells the two
        // apart.
        self->m_coordinator->GetSingalObserver()->SignalDeviceState(self->m_coordinator, false);
    });
}

} // namespace Zelk
