// The roster and apps stores of a client run inside a test program, in the
// test's own data root.
//
// The roster, group and apps helpers otherwise bind the stores of the
// data-source library the program loads at run time, whose folders are the
// build folder's, not the test's: every test program running at the same
// time would share one roster store (and its session-list time stamp).
#pragma once

#include "ZelkAppManagerDB.h"
#include "ZelkRosterDB.h"

#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "apps/ZelkAppManagerHelper.h"

namespace ZelkTest {

class AccountStores {
public:
    explicit AccountStores(Quarn::IZelkShareData* share)
        : m_roster(new Zelk::ZelkRoster(&m_rosterStore, share)),
          m_group(new Zelk::ZelkGroup(&m_rosterStore, share)),
          m_apps(new Zelk::ZelkAppManagerHelper(&m_appStore, share))
    {
        Zelk::ZelkRoster::SetInstanceForTesting(m_roster);
        Zelk::ZelkGroup::SetInstanceForTesting(m_group);
        Zelk::ZelkAppManagerHelper::SetInstanceForTesting(m_apps);
    }
    ~AccountStores()
    {
        Zelk::ZelkAppManagerHelper::SetInstanceForTesting(nullptr);
        Zelk::ZelkGroup::SetInstanceForTesting(nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(nullptr);
        m_apps->Stop();
    }
    AccountStores(const AccountStores&) = delete;
    AccountStores& operator=(const AccountStores&) = delete;

private:
    Quarn::ZelkRosterDB m_rosterStore;
    Quarn::ZelkAppManagerDB m_appStore;
    Zelk::ZelkRosterPtr m_roster;
    Zelk::ZelkGroupPtr m_group;
    Zelk::ZelkAppManagerHelperPtr m_apps;
};

} // namespace ZelkTest
