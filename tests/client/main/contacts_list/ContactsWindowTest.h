// The real main window with the program's parts, signed in (as user001 unless
// told otherwise) through the login window against the stand-in and showing its contacts
// page, and clicks on the organisation tree as the tree reports them.
#pragma once

#include "AccountStores.h"
#include "ClientParts.h"
#include "StandInClientSetup.h"
#include "StandInSignIn.h"
#include "ZelkConfigDB.h"

#include "main/MainFrame.h"
#include "main/MainFrameParts.h"
#include "main/contacts_list/MainContactViews.h"
#include "main/session_label/SessionManager.h"
#include "main/session_label/SessionManagerParts.h"

#include <win/testing/LoopState.h>

#include <gtest/gtest.h>

#include <memory>

namespace ZelkTest {

class ContactsWindowTest : public StandInWindowTest {
protected:
    void SetUp() override
    {
        StandInWindowTest::SetUp();
        Zelk::InstallClientParts();
    }
    void TearDown() override
    {
        if (m_frame && m_frame->GetHWND())
            m_frame->ExitClient(1);
        zelktest::Pump(5);
        m_frame.reset();
        StandInWindowTest::TearDown();
        win::testing::ResetUiLoopEnded();
        DuiLib::SetMainFrameParts(DuiLib::MainFrameParts());
        DuiLib::CSessionManager::InstallParts(Zelk::SessionManagerParts());
    }

    // Signs in and shows the contacts page; m_tab and m_list are the
    // window's organisation tab and its tree.
    void OpenContacts(const wchar_t* account = L"user001", bool showTree = true)
    {
        m_frame = OpenSignedInMainFrame(m_share, m_login, m_config, account);
        ASSERT_TRUE(m_frame->IsLoggedIn());
        m_frame->MoveWindow(0, 0, 1280, 800);
        DuiLib::CControlUI* contacts = m_frame->GetPaintManager().FindControl(L"opt_contacts");
        m_frame->GetPaintManager().SendNotify(contacts, DUI_MSGTYPE_CLICK);
        m_frame->GetPaintManager().SendNotify(contacts, DUI_MSGTYPE_SELECTCHANGED);
        // The skin shows the category list in the tree's place; the tree is
        // what most of these tests click.
        m_frame->GetPaintManager().FindControl(L"list_contact_type")->SetVisible(!showTree);
        m_frame->GetPaintManager().FindControl(L"tree_contact_list")->SetVisible(showTree);
        zelktest::Pump(5);
        auto* views = dynamic_cast<DuiLib::CMainContactViews*>(m_frame->GetContactViews());
        ASSERT_NE(views, nullptr);
        m_tab = views->GetOrganisationTab();
        m_list = m_tab->GetContactsList();
        ASSERT_NE(m_list, nullptr);
    }

    // A click on the node's row through the window (scrolled into view first).
    void Click(Zelk::OrgNode* node)
    {
        ASSERT_NE(node, nullptr);
        DuiLib::CTreeElementUI* widget = m_list->ScrollToNode(node);
        ASSERT_NE(widget, nullptr);
        m_frame->GetPaintManager().UpdateLayout();
        const DuiLib::RECT r = widget->GetNodeData()->GetPos();
        m_frame->GetPaintManager().SendNotify(m_list->GetTree(), DUI_MSGTYPE_TREECLICK, 0,
                                              DuiLib::MakeLParamPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        zelktest::Pump(5);
    }

    // The roster and apps stores in this test's data root: copies of the
    // test side by side sign the same accounts in.
    AccountStores m_stores{&m_share};
    Quarn::CZelkConfigDB m_config;
    std::unique_ptr<DuiLib::CMainFrame> m_frame;
    DuiLib::CContactslistManager* m_tab = nullptr;
    DuiLib::CContactsList* m_list = nullptr;
};

} // namespace ZelkTest
