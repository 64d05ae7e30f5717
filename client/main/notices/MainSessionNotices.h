// The main window's session notices: a new message refreshes the session's
// row in the tray message box and plays the new-message sound; opening a
// session makes its recent node first when it has none; the stored session
// list fills the recent list and the tray message box after sign-in.
//
// User-interface thread only.
#pragma once

#include "main/MainFrameParts.h"
#include "main/notices/NoticeParts.h"
#include "main/tray/NoticeContext.h"

#include <ZelkDataSource/IZelkConfigDB.h>
#include <ZelkDataSource/IZelkImmsgDB.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace DuiLib {

class CTrayIcon;

class CMainSessionNotices : public IMainSessionNotices {
public:
    struct Stores {
        Quarn::IZelkConfigDB* configDB = nullptr;
        Quarn::IZelkImmsgDB* immsgDB = nullptr;
    };
    using SoundPlayer = std::function<bool(const std::wstring& path)>;
    using Clock = std::function<int64_t()>;

    CMainSessionNotices(std::shared_ptr<INoticeContext> context, Stores stores);

    void SetRecentList(std::shared_ptr<INoticeRecentList> recent) { m_recent = std::move(recent); }
    void SetSessionListSync(std::shared_ptr<ISessionListSync> sync) { m_sync = std::move(sync); }
    // The tray icon of the signed-in window (gone with it).
    void SetTray(std::weak_ptr<CTrayIcon> tray) { m_tray = std::move(tray); }
    // Tests hear the sound and set the time (seconds since 1970).
    void SetSoundPlayer(SoundPlayer player) { m_playSound = std::move(player); }
    void SetClock(Clock clock) { m_now = std::move(clock); }

    void OnNewMessage(int type, int key) override;
    void OpenSession(int type, int key) override;
    void LoadSessionList(const Quarn::SessionInfoList& sessions) override;
    void GetSessionList() override;
    void OnSessionList(const Zelk::GetSessionListResponse& response) override;
    void OnSessionList2(const Zelk::SessionListReqUI& request, const Zelk::GetSessionListResponse2& response) override;

    // Whether a new message of the session notifies the user: reminders on,
    // or a mention of the user, or a row already in the tray message box.
    bool IsNotifySession(const Quarn::SESSION_INFO& record, int key);
    bool IsMentionOrInTray(const Quarn::SESSION_INFO& record, int key);

private:
    void PlayMessageSound();

    std::shared_ptr<INoticeContext> m_context;
    Stores m_stores;
    std::shared_ptr<INoticeRecentList> m_recent;
    std::shared_ptr<ISessionListSync> m_sync;
    std::weak_ptr<CTrayIcon> m_tray;
    SoundPlayer m_playSound;
    Clock m_now;
};

} // namespace DuiLib
