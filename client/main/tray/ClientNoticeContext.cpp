#include "main/tray/NoticeContext.h"

#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/summaries/SessionSharedIcon.h"


namespace DuiLib {

namespace {

class CClientNoticeContext : public INoticeContext {
public:
    int OwnUserId() override { return Zelk::LoginUnities::GetInstance()->GetUserId(); }

    bool GetPerson(int userId, Quarn::PersonInfo& person) override
    {
        return Zelk::ZelkRoster::GetInstance()->GetPerson(userId, person);
    }

    bool GetGroup(int groupId, std::string& name, int& sessionId) override
    {
        Zelk::GroupInfo group;
        if (!Zelk::ZelkGroup::GetInstance()->GetGroup(groupId, group))
            return false;
        name = group.gname;
        sessionId = group.session_id;
        return true;
    }

    bool GetConfigInt(const std::string& name, int& value) override
    {
        return Zelk::LoginUnities::GetInstance()->GetConfigInt(name, value);
    }

    bool GetConfigString(const std::string& name, std::string& value) override
    {
        return Zelk::LoginUnities::GetInstance()->GetConfigString(name, value);
    }

    // The picture the recent list shows for the session (a person's head or
    // the default, a group's or a pseudo-session's picture).
    std::wstring GetSessionIcon(int type, int key) override { return Zelk::GetSessionIcon(type, key, false); }

    bool GetOwnPersonIcon(Quarn::PersonIcon& icon) override
    {
        return Zelk::ZelkRoster::GetInstance()->GetPersonIcon(OwnUserId(), icon);
    }
};

} // namespace

std::shared_ptr<INoticeContext> MakeClientNoticeContext() { return std::make_shared<CClientNoticeContext>(); }

} // namespace DuiLib
