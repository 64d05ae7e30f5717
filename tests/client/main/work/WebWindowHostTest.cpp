// The inline page host with a real web view: its page thread starts and
// stops (cooperatively, also while it waits for a document), and a page's
// new window is cancelled and reported to the main window, with the page's
// fragment link where one matches.
#include "main/work/WebWindowHost.h"

#include "common/StringHelper.h"
#include "main/MainFrameMessages.h"

#include <EventWait.h>

#include <win/MessageWindow.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace DuiLib;

namespace {

// Only a failing case waits this long.
constexpr int kWaitMs = 90000;
// How long a new-window request waits for the document's links: the host's
// own 3000 ms run on the real clock, which a loaded machine can miss.
constexpr unsigned kReadMs = 60000;

std::wstring PagePath(const char* name)
{
    return QDir(QStringLiteral(ZELK_WORK_TEST_PAGES)).absoluteFilePath(QString::fromLatin1(name)).toStdWString();
}

std::wstring FileUrl(const char* name)
{
    return QUrl::fromLocalFile(QString::fromStdWString(PagePath(name))).toString(QUrl::FullyEncoded).toStdWString();
}

// The main window's side: the apps it is asked to open.
struct Opened {
    int appId;
    std::wstring url;
};

win::LRESULT MainProc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l)
{
    auto* opened = reinterpret_cast<std::vector<Opened>*>(win::GetWindowUserData(hwnd));
    if (msg == UM_OPEN_APP_BY_ID) {
        std::unique_ptr<std::wstring> url(reinterpret_cast<std::wstring*>(l));
        if (opened)
            opened->push_back({static_cast<int>(w), url ? *url : std::wstring()});
        return 0;
    }
    return win::DefWindowProc(hwnd, msg, w, l);
}

class WebWindowHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        win::RegisterClass(L"WebWindowHostTestMain", MainProc);
        m_main = win::CreateWindowEx(L"WebWindowHostTestMain", L"", nullptr, nullptr);
        ASSERT_TRUE(m_main);
        win::SetWindowUserData(m_main, reinterpret_cast<intptr_t>(&m_opened));
        m_host = std::make_unique<CWebWindowHost>(m_main);
        m_host->EnableFragmentLookup(1);
        m_host->SetDocumentReadTimeout(kReadMs);
        // Asked at once, as the launcher does: the page thread may still be
        // making its window.
        m_host->Navigate(PagePath("links.html"));
        ASSERT_TRUE(zelktest::WaitUntil([&] { return m_host->GetWindow() != nullptr; }, kWaitMs));
        // Loaded once the document's links can be read.
        ASSERT_TRUE(zelktest::WaitUntil([&] { return LinksNow().size() == 4; }, kWaitMs));
    }

    void TearDown() override
    {
        m_host.reset();
        win::DestroyWindow(m_main);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::vector<std::string> LinksNow()
    {
        std::vector<std::string> links;
        bool done = false;
        m_host->GetBrowser()->ReadFragmentLinks([&](bool ok, const std::vector<std::string>& read) {
            done = true;
            if (ok)
                links = read;
        });
        zelktest::WaitUntil([&] { return done; }, kWaitMs);
        return links;
    }

    void OpenWindowFromPage(const std::wstring& url)
    {
        auto frame = m_host->GetBrowser()->GetMainFrame();
        ASSERT_NE(frame, nullptr);
        frame->ExecuteJavaScript("window.open('" + Zelk::WideToUtf8(url) + "');");
    }

    win::HWND m_main = nullptr;
    std::vector<Opened> m_opened;
    std::unique_ptr<CWebWindowHost> m_host;
};

TEST_F(WebWindowHostTest, TheDocumentsFragmentLinksAreReadInDocumentOrderFramesLast)
{
    const std::vector<std::string> links = LinksNow();
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(Zelk::Utf8ToWide(links[0]), FileUrl("links.html") + L"#top");
    EXPECT_EQ(Zelk::Utf8ToWide(links[1]), FileUrl("other.html") + L"#x");
    EXPECT_EQ(Zelk::Utf8ToWide(links[2]), FileUrl("doc.html") + L"#chapter-2");
    EXPECT_NE(links[3].find("#deep"), std::string::npos);
}

TEST_F(WebWindowHostTest, ANewWindowIsCancelledAndReportedWithTheMatchingFragmentLink)
{
    const int windowsBefore = QApplication::topLevelWidgets().size();
    OpenWindowFromPage(FileUrl("doc.html"));
    ASSERT_TRUE(zelktest::WaitUntil([&] { return m_opened.size() == 1; }, kWaitMs));
    EXPECT_EQ(m_opened[0].appId, 0);
    EXPECT_EQ(m_opened[0].url, FileUrl("doc.html") + L"#chapter-2");

    // Without the lookup the address goes as the page gave it.
    m_host->EnableFragmentLookup(0);
    OpenWindowFromPage(FileUrl("doc.html"));
    ASSERT_TRUE(zelktest::WaitUntil([&] { return m_opened.size() == 2; }, kWaitMs));
    EXPECT_EQ(m_opened[1].url, FileUrl("doc.html"));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
}

TEST_F(WebWindowHostTest, ADocumentThatCannotBeReadInTimeStillReportsTheNewWindow)
{
    // The page's script never returns after asking for the window, so the
    // document cannot answer the read however long the host would wait; the
    // host gives it up after its (shortened) wait.
    m_host->SetDocumentReadTimeout(200);
    auto frame = m_host->GetBrowser()->GetMainFrame();
    ASSERT_NE(frame, nullptr);
    frame->ExecuteJavaScript("window.open('" + Zelk::WideToUtf8(FileUrl("doc.html")) + "'); for (;;) {}");
    ASSERT_TRUE(zelktest::WaitUntil([&] { return m_opened.size() == 1; }, kWaitMs));
    EXPECT_EQ(m_opened[0].url, FileUrl("doc.html"));
}

TEST_F(WebWindowHostTest, StoppingEndsThePageThreadWithoutWaitingOutAPendingRead)
{
    m_host->SetDocumentReadTimeout(600000);
    OpenWindowFromPage(FileUrl("doc.html"));
    // The user-interface thread is busy stopping, so the read cannot be
    // answered; the page thread gives it up at once.
    QElapsedTimer timer;
    timer.start();
    m_host->Stop();
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(m_host->GetWindow(), nullptr);
    // A navigation without a page thread is dropped; a new start serves again.
    m_host->Navigate(PagePath("links.html"));
    m_host->Start();
    EXPECT_TRUE(zelktest::WaitUntil([&] { return m_host->GetWindow() != nullptr; }, kWaitMs));
    m_host->SetDocumentReadTimeout(kReadMs);
    OpenWindowFromPage(FileUrl("doc.html"));
    ASSERT_TRUE(zelktest::WaitUntil([&] {
        for (const Opened& o : m_opened) {
            if (o.url == FileUrl("doc.html") + L"#chapter-2")
                return true;
        }
        return false;
    }, kWaitMs));
}

} // namespace
