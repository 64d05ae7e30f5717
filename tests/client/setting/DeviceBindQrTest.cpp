// The device-binding window and its controller over recorded requests: the
// offline and Ice failures with their one message box, the pictures of good
// answers (one fresh file each, all gone with the controller), and the
// refresh timer on virtual time.
#include "setting/devicebind/DeviceBindQrController.h"

#include "main/WinMessageBox.h"
#include "share/AppMessageEx/ZelkAppMessageHelper.h"

#include <EventWait.h>

#include <win/testing/VirtualTime.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using zelktest::Pump;

using namespace DuiLib;

namespace {

// Encodes a black 40 by 40 picture as PNG in memory and returns it as base64 text, the form in
// which the tests hand a good picture to Answer.
std::string PngBase64()
{
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// The services are lambdas over the members below: a test steers the outcome through m_offline and
// m_handedOver, then reads what was asked from m_requests and what was reported from m_boxes.
class DeviceBindQrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // QTemporaryDir deletes this folder together with the fixture, so each test starts with an
        // empty one.
        m_services.folder = m_dir.path().toStdString();
        m_services.isPcOffline = [this](int userId) {
            EXPECT_EQ(userId, 10001);
            return m_offline;
        };
        m_services.requestImage = [this](const std::string& text, int size) {
            // Text and size are joined into one string, so a request for 10001 at 200 pixels is
            // recorded as 10001@200.
            m_requests.push_back(text + "@" + std::to_string(size));
            return m_handedOver;
        };
        // The box waits for what was posted meanwhile, then is answered.
        SetMessageBoxShownHook([this](CWinMessageBox& box) {
            // Pumping while the box is still open lets a second posted failure arrive during the
            // first box, which the test with the codes 5 and 6 depends on.
            Pump();
            m_boxes.push_back(box.GetMessageText());
            box.Close(1);
        });
    }
    // The hook captures this fixture, so it has to be taken out before the fixture is destroyed.
    void TearDown() override { SetMessageBoxShownHook(nullptr); }

    // Pumps once after showing, so that the request made on opening and what it posted have been
    // handled when the caller gets the controller.
    std::unique_ptr<CDeviceBindQrController> Open()
    {
        std::unique_ptr<CDeviceBindQrController> controller(new CDeviceBindQrController(10001, m_services));
        controller->ShowQrWindow(nullptr, true);
        Pump();
        return controller;
    }
    // An answer as the app-message helper emits it: on another thread.
    static void Answer(int code, const std::string& text)
    {
        // The join makes sure the signal has been emitted before Pump runs, so what it posted to
        // the test's thread is handled here.
        std::thread([=] { Zelk::ZAMHelper::GetInstance()->SignalQRCodeImage(code, text); }).join();
        Pump();
    }
    static bool Visible(CDeviceBindQrWnd& wnd, const wchar_t* name) { return wnd.FindControl(name)->IsVisible(); }

    QTemporaryDir m_dir;
    QrBindServices m_services;
    bool m_offline = false;
    bool m_handedOver = true;
    std::vector<std::string> m_requests;
    std::vector<std::wstring> m_boxes;
};

TEST_F(DeviceBindQrTest, FailuresShowThePanelAndTheirCodeInOneBox)
{
    const struct {
        const char* what;
        bool offline;
        bool handedOver;
        size_t requests;
        const wchar_t* box;
    } cases[] = {
        {"own PC offline: nothing is asked", true, true, 0, L"获取二维码失败,请稍后重试,错误码:210"},
        {"the request cannot go out", false, false, 1, L"获取二维码失败,请稍后重试,错误码:-1"},
    };
    for (const auto& c : cases) {
        m_offline = c.offline;
        m_handedOver = c.handedOver;
        // Both cases share one fixture, so the records are emptied before Open, whose request and
        // box are the ones counted.
        m_requests.clear();
        m_boxes.clear();
        auto controller = Open();
        Pump();
        EXPECT_EQ(m_requests.size(), c.requests) << c.what;
        EXPECT_EQ(m_boxes, std::vector<std::wstring>{c.box}) << c.what;
        CDeviceBindQrWnd& wnd = controller->Window();
        EXPECT_TRUE(Visible(wnd, L"hl_qr_fail")) << c.what;
        EXPECT_FALSE(Visible(wnd, L"gif_loading")) << c.what;
        EXPECT_FALSE(Visible(wnd, L"lb_qr")) << c.what;
        wnd.Close();
        Pump();
    }
}

TEST_F(DeviceBindQrTest, AnswersOfTheServiceAndOfIceShowTheirCodeAndTwoAtOnceOneBox)
{
    auto controller = Open();
    ASSERT_EQ(m_requests, std::vector<std::string>{"10001@200"}) << "the own id, 200 pixels";
    // The answer's text does not reach the box, which shows the code alone.
    Answer(-1, "ice error");
    EXPECT_EQ(m_boxes, std::vector<std::wstring>{L"获取二维码失败,请稍后重试,错误码:-1"});

    m_boxes.clear();
    // Both failures are posted before anything is pumped. The hook pumps while the box for 5 is
    // open, so 6 arrives during it and opens no box of its own.
    controller->Window().PostQrFail(5);
    controller->Window().PostQrFail(6);
    Pump();
    EXPECT_EQ(m_boxes, std::vector<std::wstring>{L"获取二维码失败,请稍后重试,错误码:5"});
    controller->Window().Close();
    Pump();
}

TEST_F(DeviceBindQrTest, EachGoodAnswerIsAFreshFileAndAllGoWithTheController)
{
    // Declared before the controller, so the window's timers start on virtual time, and outside
    // the inner block, so it outlasts the controller.
    win::testing::VirtualTime time;
    // Kept outside the block because the paths are checked again once the controller is gone.
    std::vector<std::string> files;
    {
        auto controller = Open();
        CDeviceBindQrWnd& wnd = controller->Window();
        EXPECT_TRUE(Visible(wnd, L"gif_loading"));
        Answer(0, PngBase64());
        // The timer and the button ask again; each answer is a new picture.
        time.Advance(CDeviceBindQrWnd::kRefreshMs);
        Pump();
        Answer(0, PngBase64());
        time.Advance(CDeviceBindQrWnd::kRefreshMs);
        Pump();
        Answer(0, PngBase64());
        TNotifyUI click;
        click.sType = L"click";
        click.pSender = wnd.FindControl(L"btn_refresh");
        wnd.OnClick(click);
        Pump();
        Answer(0, PngBase64());
        // One request on opening, two from the timer and one from the button make four.
        EXPECT_EQ(m_requests.size(), 4u);
        EXPECT_TRUE(m_boxes.empty());

        files = controller->WrittenFiles();
        ASSERT_EQ(files.size(), 4u);
        const std::regex named(".*/[0-9a-f]{32}_zelk5_qr\\.png");
        for (const std::string& file : files) {
            EXPECT_TRUE(std::regex_match(file, named)) << file;
            EXPECT_TRUE(QFile::exists(QString::fromStdString(file))) << file;
        }
        // The four answers carried the same picture, so four different names show that the name
        // does not follow from the content.
        EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), 4u);
        EXPECT_FALSE(Visible(wnd, L"gif_loading"));
        EXPECT_FALSE(Visible(wnd, L"hl_qr_fail"));
        // The path is widened character by character, which presumes a temporary folder with an
        // ASCII path.
        EXPECT_EQ(wnd.GetShownImage(), std::wstring(files.back().begin(), files.back().end()));

        // A picture that decodes to nothing keeps what is shown.
        Answer(0, "");
        EXPECT_EQ(controller->WrittenFiles().size(), 4u);
        wnd.Close();
        Pump();
    }
    for (const std::string& file : files)
        EXPECT_FALSE(QFile::exists(QString::fromStdString(file))) << file;
}

} // namespace
