// The people windows as a desktop without a compositing manager shows them:
// the test starts a private Xvfb and runs itself again there (the xcb
// platform, real windows), signed in through the real main window against a
// stand-in of its own. The second run types into the main search without
// pressing Enter and opens a user card over the main window and takes the
// screen both times; the first run checks what it shows and keeps the
// pictures in build/bin/screenshots.
#include "../contacts_list/ContactsWindowTest.h"

#include "PrivateXServer.h"

#include "common/StringHelper.h"
#include "main/search_session/SearchSessionFrame.h"
#include "myselfinforframe/PoppuUserInforFrame.h"

#include <win/MessageWindow.h>
#include <win/testing/VirtualTime.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

using namespace DuiLib;
using namespace ZelkTest;

namespace {

const char kShotsVariable[] = "ZELK_PEOPLE_DESKTOP_SHOTS";

QImage Screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

// The share of a screen area drawn black.
double BlackShare(const QImage& screen, const QRect& area)
{
    int black = 0;
    int all = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2) {
            const QColor c = screen.pixelColor(x, y);
            black += c.red() < 24 && c.green() < 24 && c.blue() < 24;
            ++all;
        }
    return all ? static_cast<double>(black) / all : 0;
}

class PeopleDesktopRun : public ContactsWindowTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kShotsVariable))
            GTEST_SKIP() << "runs on the private X server only";
        ContactsWindowTest::SetUp();
    }
    QString Shot(const char* name) const { return qEnvironmentVariable(kShotsVariable) + "/" + name; }
};

// Puts a picture into the kept folder whole: copied beside its place under
// a name of this process's own, then renamed over the old one, so a copy of
// this program running at the same time never finds half a file there.
void KeepScreenshot(const QString& drawn, const QString& kept)
{
    if (!QFile::exists(drawn)) {
        QFile::remove(kept); // no picture of an earlier run stands in for this one's
        return;
    }
    const QString part = kept + "." + QString::number(QCoreApplication::applicationPid()) + ".part";
    QFile::remove(part);
    if (!QFile::copy(drawn, part))
        return;
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(kept).constData()) != 0)
        QFile::remove(part);
}

} // namespace

TEST(PeopleDesktopTest, ThePeopleWindowsOnADesktopWithoutCompositor)
{
    if (!zelktest::PrivateXServer::Available())
        GTEST_SKIP() << "no Xvfb";
    zelktest::PrivateXServer server;
    std::string why;
    ASSERT_TRUE(server.Start(why, "1280x800x24")) << why;
    // The run draws into a folder of its own: another copy of this program
    // on the same build (two suites at once) would otherwise clear or
    // rewrite the pictures in screenshots/ while this one checks them.
    QTemporaryDir drawn;
    ASSERT_TRUE(drawn.isValid()) << drawn.errorString().toStdString();

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(server.Display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert(kShotsVariable, drawn.path());
#if defined(__SANITIZE_ADDRESS__)
    // The GL driver has no frame pointers: its one-time blocks, which become
    // unreachable when Qt closes the display at the end, are told by their
    // driver frames only when stacks are walked without them.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":fast_unwind_on_malloc=0");
#endif
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PeopleDesktopRun.*"});
    ASSERT_TRUE(run.waitForStarted());
    ASSERT_TRUE(run.waitForFinished(240000));
    const QByteArray output = run.readAll();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_NE(output.indexOf("[  PASSED  ] 1 test"), -1) << output.toStdString();
    QDir().mkpath("screenshots");
    for (const char* name : {"MainSearch-xvfb.png", "UserCard-xvfb.png"}) {
        EXPECT_FALSE(QImage(drawn.filePath(name)).isNull()) << name;
        KeepScreenshot(drawn.filePath(name), QDir("screenshots").absoluteFilePath(name));
    }
}

TEST_F(PeopleDesktopRun, TheMainSearchBeforeEnterAndAUserCardOverTheMainWindow)
{
    win::testing::VirtualTime time;
    OpenContacts(L"user002");
    CPaintManagerUI& pm = m_frame->GetPaintManager();
    auto* pages = m_frame->FindControl<CTabLayoutUI>(L"tab_fun_information_display");
    ASSERT_NE(pages, nullptr);
    pages->SelectItem(0);
    zelktest::Pump(5);

    // Typed, no Enter: only this computer's store was searched.
    CControlUI* edit = pm.FindControl(L"edt_session_search");
    ASSERT_NE(edit, nullptr);
    edit->SetText(L"没有这个人");
    pm.SendNotify(edit, DUI_MSGTYPE_TEXTCHANGED);
    time.Advance(1000);
    auto* pane = dynamic_cast<CSearchSessionUI*>(pm.FindControl(L"im_search_result"));
    ASSERT_TRUE(pane && pane->GetSearchFrame());
    CSearchSessionFrame* search = pane->GetSearchFrame();
    ASSERT_TRUE(WaitUntil([&] { return search->ShownTip() == L"请按Enter键向服务器搜索！"; }, 30000))
        << Zelk::WideToUtf8(search->ShownTip());
    zelktest::Pump(5);
    EXPECT_TRUE(Screen().save(Shot("MainSearch-xvfb.png")));

    // The card of user001, run as the menus run it: modally over the main
    // window. Without a compositing manager no shade covers the window.
    double black = 1;
    QRect cardRect;
    QTimer::singleShot(1500, [&] {
        const HWND card = win::FindWindow(L"CUserInforFrameClassName", L"查看个人信息");
        RECT rc{};
        if (card && DuiLib::GetWindowRect(card, &rc))
            cardRect = QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
        const QImage screen = Screen();
        screen.save(Shot("UserCard-xvfb.png"));
        // The main window's left part, beside the card.
        black = BlackShare(screen, QRect(0, 0, std::max(1, static_cast<int>(rc.left) - 1), 780));
        if (CWindowWnd* window = CWindowWnd::FromHandle(card))
            window->Close(1);
    });
    RunUserCard(m_frame->GetHWND(), 10001, m_frame->GetHWND());
    EXPECT_FALSE(cardRect.isEmpty()) << "the card was shown";
    EXPECT_LT(black, 0.3) << "the main window beside the card is not blacked out";
}
