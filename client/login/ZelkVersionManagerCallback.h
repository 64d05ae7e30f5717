// The answer of the version check and the launch of an update program.
#pragma once

#include "login/LoginCookie.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkLogin.h>

#include <string>

namespace Zelk {

class RequestOutcome;

// What the update launch needs of the world around it: the shared message
// box, starting a program and ending the client. Tests put a fake in place.
class UpdateLauncher {
public:
    virtual ~UpdateLauncher() = default;
    // Modal; on the user-interface thread. 1 for OK.
    virtual int ShowMessageBox(const std::string& title, const std::string& text, const std::string& okText,
                               const std::string& cancelText, int style) = 0;
    // Starts program with the description file as its argument, not waited
    // for; false (with the system's error code) when it does not start.
    virtual bool StartProgram(const std::string& program, const std::string& descriptionFile, int& error) = 0;
    // Ends the client; on the user-interface thread.
    virtual void EndClient(int code) = 0;

    static UpdateLauncher& Current();
    // Null restores the program's own launcher.
    static void SetForTesting(UpdateLauncher* launcher);
};

class ZelkVersionManagerCallback : public IceUtil::Shared {
public:
    static const char* const kUpdaterProgram;
    static const char* const kDfsUpdateProgram;
    static const char* const kHttpUpdateProgram;

    ZelkVersionManagerCallback(const Ice::LoggerPtr& logger, const ZelkIceLib::CoordinatorProxyPtr& coordinator)
        : m_logger(logger), m_coordinator(coordinator) {}

    void checkVersionCB(const CheckVersionResponse& response, const LoginLocalCookiePtr& cookie);
    void checkVersionFailureCB(const Ice::Exception& ex, const LoginLocalCookiePtr& cookie);

    // Which update program the package address asks for: an https address
    // goes to the outside HTTP updater, a plain http one to none at all (the
    // package could be changed on its way), anything else to the file-store
    // updater when the server list names file-store servers, else to
    // ZelkUpdate over the router.
    enum class UpdatePath { Refused, Http, Dfs, Router };
    static UpdatePath ChooseUpdatePath(const std::string& packageUrl, bool hasDfsServer);

    bool RunUpdate(const CheckVersionResponse& response);
    bool RunDfsUpdate(const CheckVersionResponse& response);
    bool RunHttpUpdate(const CheckVersionResponse& response);
    // Writes an update description file into the data root's "Update"
    // folder, readable by the owner only (it carries the connection context
    // and the device's key path); gives its full path.
    bool WriteUpdateFile(const Ice::ByteSeq& bytes, std::string& path);

private:
    // The part after the answer that asks the user and starts a program; on
    // the user-interface thread.
    // The "already current" box, for a check the user asked for.
    void TellUpToDate(const LoginLocalCookiePtr& cookie);
    void OfferUpdate(const CheckVersionResponse& response, const LoginLocalCookiePtr& cookie);
    void Continue(const LoginLocalCookiePtr& cookie);
    void ReportFailure(const RequestOutcome& outcome, const LoginLocalCookiePtr& cookie);
    bool Launch(const std::string& program, const std::string& file, const char* failure);

    Ice::LoggerPtr m_logger;
    ZelkIceLib::CoordinatorProxyPtr m_coordinator;
};
typedef IceUtil::Handle<ZelkVersionManagerCallback> ZelkVersionManagerCallbackPtr;

} // namespace Zelk
