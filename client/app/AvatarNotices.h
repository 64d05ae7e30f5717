// The pictures of persons as the client keeps them current: head pictures
// that a list asks for are downloaded through the transfer front, and the
// server's notice that a person changed his picture ("USER_INFO_CHANGED",
// {"userId", "iconUrl"}) stores the new address and fetches the new picture,
// after which ZelkRoster::SignalUserIconChanged tells the lists, cards and
// chat pages. Started with the transfers after sign-in, stopped with them.
#pragma once

#include <sigslot/sigslot.h>

#include <memory>
#include <string>

namespace Zelk {

extern const char kUserInfoChangedNotice[];

class CAvatarNotices : public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    CAvatarNotices();
    ~CAvatarNotices() override;

    void Start();
    void Stop();

    // Slot of ZelkChatMsgHelper::SignalNotifyEvent (an Ice thread).
    void OnNotifyEvent(const std::string& type, const std::string& content);

private:
    bool m_started = false;
    std::shared_ptr<bool> m_alive;
};

} // namespace Zelk
