// The services the program's main window starts and stops: the chat
// windows' shared face window is made, hidden, with the main window and goes
// at its end.
#include "AppMainServices.h"

#include "main/session_frame/input/FaceFrame.h"

#include <EventWait.h>

#include <duilib/UIlib.h>
#include <win/MessageWindow.h>

#include <gtest/gtest.h>

TEST(AppMainServicesTest, TheFaceWindowIsMadeHiddenWithTheMainWindowAndGoesAtItsEnd)
{
    Zelk::AppMainServices services;
    services.CreateFaceFrame();
    DuiLib::CFaceFrame* face = DuiLib::GetFaceFrame();
    ASSERT_NE(face, nullptr);
    const win::HWND window = face->GetHWND();
    EXPECT_TRUE(win::IsWindow(window));
    EXPECT_FALSE(face->IsVisible());
    // A face button shows the window that is there.
    DuiLib::ShowFaceDlg(nullptr, 400, 400);
    EXPECT_EQ(DuiLib::GetFaceFrame(), face);
    EXPECT_TRUE(face->IsVisible());

    services.DeleteFaceFrame();
    EXPECT_EQ(DuiLib::GetFaceFrame(), nullptr);
    EXPECT_FALSE(win::IsWindow(window));
    zelktest::Pump();
}
