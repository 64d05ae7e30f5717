#pragma once

#include "AppSignOn.h"
#include "FileStore.h"
#include "StandInState.h"

#include <ZelkSlice/ZelkLogin.h>

#include <string>
#include <unordered_map>

namespace ZelkStandIn {

class UserManagerI : public Zelk::UserManager
{
public:
    // fileStore: the store whose tokens getSsoToken hands out (null: tokens
    // that open nothing). signOn hands out the work apps' tokens (a "*"
    // request); without it such a request gets the same answer as any other.
    explicit UserManagerI(const StandInStatePtr& state, std::shared_ptr<FileStore> fileStore = nullptr,
                          std::shared_ptr<AppSignOn> signOn = nullptr)
        : m_state(state), m_fileStore(std::move(fileStore)), m_signOn(std::move(signOn))
    {
    }
    Zelk::LoginResponse login(const Zelk::LoginRequest&, const Ice::Current&) override;
    Zelk::LogoutResponse logout(const Zelk::LogoutRequest&, const Ice::Current&) override;
    Zelk::GetSsoTokenResponse getSsoToken(const Zelk::GetSsoTokenRequest&, const Ice::Current&) override;
    Zelk::GetUserConfigResponse getUserConfig(const Zelk::GetUserConfigRequest&, const Ice::Current&) override;
    Zelk::ModifyPwdResponse modifyPassword(const Zelk::ModifyPasswordRequest&, const Ice::Current&) override;
    Zelk::QueryUserInfoResponse queryUserInfo(const Zelk::QueryUserInfoRequest&, const Ice::Current&) override;
    Zelk::SearchUserResponse searchUser(const Zelk::SearchUserRequest&, const Ice::Current&) override;
    Zelk::UpdateUserInfoResponse updateUserInfo(const Zelk::UpdateUserInfoRequest&, const Ice::Current&) override;
    Zelk::GetUserStateResponse getUserState(const Zelk::GetUserStateRequest&, const Ice::Current&) override;
    Zelk::SetUserStateResponse setUserState(const Zelk::SetUserStateRequest&, const Ice::Current&) override;

private:
    // Under the state's lock: the refusal a sign-in gets before its password
    // is looked at (0 when none), and the account's index in the directory.
    int LoginRefusal(const Zelk::LoginRequest& req, const Ice::Current& current, int& index);
    void PushAvatarChanged(int userId, const std::string& iconUrl);

    StandInStatePtr m_state;
    std::shared_ptr<FileStore> m_fileStore;
    std::shared_ptr<AppSignOn> m_signOn;
    // The pinyin initials of the names searched, by name; under the state's
    // lock, and emptied once it holds well more names than there are people.
    std::unordered_map<std::string, std::string> m_initials;
};

} // namespace ZelkStandIn
