// Two users in real windows through the real router and the stand-in, as the
// recent list and the chat page show messages to them: user001 is the client
// in this process, user002 a chat_window_peer process. A recall leaves the
// receiver's unread count alone, a long text keeps its summary in the
// sender's own list, and a received picture is viewed in the desktop's
// picture viewer (a recording xdg-open first on PATH) and saved through the
// file dialog.
#include "MainWindowStandInTest.h"
#include "PeerProcess.h"

#include "common/StringHelper.h"
#include "main/FileDialogEx.h"
#include "main/session_frame/MsgSessionFrame.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

using namespace DuiLib;
using namespace ZelkTest;

namespace {

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value, false);
    return value;
}

// The stored row whose content holds part; null when there is none.
Json::Value Row(const Json::Value& stored, const std::string& part)
{
    for (const Json::Value& row : stored)
        if (row["content"].asString().find(part) != std::string::npos)
            return row;
    return Json::Value();
}

int CountRows(const Json::Value& stored, const std::string& part)
{
    int count = 0;
    for (const Json::Value& row : stored)
        count += row["content"].asString().find(part) != std::string::npos ? 1 : 0;
    return count;
}

// The received pictures of a chat page: the file each shows, whether drawn.
const std::string kReceivedPictures =
    "Array.prototype.map.call(document.querySelectorAll('#messages .msg.left img.picture'), function (i) {"
    " return {src: i.getAttribute('src') || '', shown: i.complete && i.naturalWidth > 0}; })";

// A program named xdg-open, first on PATH while it lives, that writes each
// call's arguments as one line into its log instead of opening anything.
class RecordingOpener {
public:
    explicit RecordingOpener(const std::string& folder)
        : m_folder(folder + "/opener"), m_log(m_folder + "/calls.log"), m_path(qgetenv("PATH"))
    {
        QDir().mkpath(QString::fromStdString(m_folder));
        const std::string program = m_folder + "/xdg-open";
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << m_log << "'\n";
        QFile::setPermissions(QString::fromStdString(program),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QByteArray::fromStdString(m_folder) + ":" + m_path);
    }
    ~RecordingOpener() { qputenv("PATH", m_path); }

    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }

private:
    std::string m_folder, m_log;
    QByteArray m_path;
};

class ChatPicturesStandInTest : public MainWindowStandInTest {
protected:
    void TearDown() override
    {
        CFileDialogEx::SetRunner(nullptr);
        MainWindowStandInTest::TearDown();
    }
    CMsgSessionFrame* Chat(int type, int key) const
    {
        return dynamic_cast<CMsgSessionFrame*>(m_probe->ChatWindow(type, key));
    }
    Json::Value OwnStore(int key) const { return ChatWindowProbe::ToJson(m_probe->Stored(0, key)); }
    static Json::Value PeerStore(PeerProcess& peer, int key)
    {
        return Parse(peer.Ask("STORE 0 " + std::to_string(key), "STORE "));
    }
    static Json::Value PeerRecent(PeerProcess& peer, int key)
    {
        return Parse(peer.Ask("RECENT 0 " + std::to_string(key), "RECENT "));
    }
    // user001 sends text; the id of the stored message once the server took it.
    std::string Send(int key, const std::string& text)
    {
        Json::Value items(Json::arrayValue);
        items.append(text);
        EXPECT_TRUE(m_probe->Type(0, key, items));
        EXPECT_TRUE(m_probe->PressEnter(0, key));
        std::string id;
        WaitUntil([&] {
            const Json::Value row = Row(OwnStore(key), text.substr(0, 30));
            if (row.isNull() || row["idx"].asDouble() != static_cast<int>(row["idx"].asDouble()))
                return false;
            id = row["gid"].asString();
            return true;
        }, 90000);
        return id;
    }
};

} // namespace

TEST_F(ChatPicturesStandInTest, ARecallAddsNothingUnreadALongTextKeepsItsSummaryAndAPictureIsViewedAndSaved)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithWindowPeer());
    PeerProcess& peer = *m_peer;
    const int own = m_ctx->GetUserId();
    const int other = peer.UserId();
    ASSERT_TRUE(m_probe->OpenFromContacts(0, other));

    // user002 has not opened the session: one message unread.
    const std::string recalled = "这条马上撤回";
    const std::string id = Send(other, recalled);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(WaitUntil([&] { return PeerRecent(peer, own)["badge"].asString() == "1"; }, 90000))
        << PeerRecent(peer, own).toStyledString() << peer.Output();

    // user001 recalls it. user002 gets the server's event and user001's
    // repeat of it; the list tells of the recall and still counts one.
    Chat(0, other)->RevokeMessage(Zelk::Utf8ToWide(id));
    ASSERT_TRUE(WaitUntil([&] { return CountRows(PeerStore(peer, own), "CancelMessage") >= 2; }, 90000))
        << PeerStore(peer, own).toStyledString();
    Json::Value recent;
    ASSERT_TRUE(WaitUntil([&] {
        recent = PeerRecent(peer, own);
        return recent["summary"].asString().find("撤回了一条消息") != std::string::npos;
    }, 60000)) << recent.toStyledString();
    EXPECT_EQ(recent["badge"].asString(), "1");
    EXPECT_EQ(Row(PeerStore(peer, own), recalled)["flag"].asString().substr(0, 1), "C");

    // A text of 2,000 characters: the sender's own list shows its beginning,
    // also once the server's record of the session came back without it.
    std::string longText;
    for (int i = 0; i < 200; ++i)
        longText += "长消息的第" + std::to_string(i % 10) + "段内容，";
    ASSERT_EQ(Zelk::Utf8ToWide(longText).size(), 2000u);
    const std::string longId = Send(other, longText);
    ASSERT_FALSE(longId.empty());
    Json::Value longRow;
    for (const Json::Value& row : OwnStore(other))
        if (row["gid"].asString() == longId)
            longRow = row;
    // The node has the server's record of the session once it knows the
    // message's index.
    ASSERT_TRUE(WaitUntil([&] { return m_probe->Recent(0, other).newestIndex == longRow["idx"].asInt(); }, 60000))
        << longRow.toStyledString();
    const std::wstring start = Zelk::Utf8ToWide(longText).substr(0, 20);
    const std::wstring summary = m_probe->Recent(0, other).summary;
    EXPECT_EQ(summary.compare(0, start.size(), start), 0) << Zelk::WideToUtf8(summary);
    EXPECT_TRUE(WaitUntil([&] {
        return PeerRecent(peer, own)["summary"].asString().rfind(Zelk::WideToUtf8(start), 0) == 0;
    }, 60000)) << PeerRecent(peer, own).toStyledString();

    // user002 sends a picture; user001's page draws it from the image cache.
    const std::string dir = s_env->Dir() + "/picture-files";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    const std::string picture = dir + "/from user002.png";
    ASSERT_TRUE(image.save(QString::fromStdString(picture), "PNG"));
    Json::Value typed(Json::arrayValue);
    typed.append(Json::Value(Json::objectValue));
    typed[0]["picture"] = picture;
    const std::string mine = " 0 " + std::to_string(own);
    ASSERT_EQ(peer.Ask("CONTACT" + mine, "OPENED "), "1");
    Json::StreamWriterBuilder oneLine;
    oneLine["indentation"] = "";
    ASSERT_EQ(peer.Ask("TYPE" + mine + " " + Json::writeString(oneLine, typed), "TYPED "), "1");
    ASSERT_EQ(peer.Ask("SEND" + mine, "PRESSED "), "1");
    Json::Value pictures;
    ASSERT_TRUE(WaitUntil([&] {
        return m_probe->ReadPage(0, other, kReceivedPictures, pictures) && pictures.size() == 1 &&
               pictures[0]["shown"].asBool();
    }, 90000)) << pictures.toStyledString();
    const QString cached = QUrl(QString::fromStdString(pictures[0]["src"].asString())).toLocalFile();
    ASSERT_TRUE(QFile::exists(cached)) << cached.toStdString();

    // A click on it opens it in the desktop's viewer.
    {
        RecordingOpener opener(dir);
        Json::Value clicked;
        ASSERT_TRUE(m_probe->ReadPage(
            0, other, "(document.querySelector('#messages .msg.left img.picture').click(), 1)", clicked));
        EXPECT_TRUE(WaitUntil([&] { return !opener.Calls().empty(); }, 30000));
        EXPECT_EQ(opener.Calls(), std::vector<std::string>{QFileInfo(cached).absoluteFilePath().toStdString()});
    }

    // Its menu's "另存为" saves a copy where the user chose.
    QString proposed;
    const QString chosen = QString::fromStdString(dir) + "/saved picture";
    CFileDialogEx::SetRunner([&](const FileDialogRequest& request, QStringList& names) {
        proposed = request.initialName;
        names << chosen;
        return true;
    });
    Json::Value saved;
    ASSERT_TRUE(m_probe->ReadPage(
        0, other,
        "(function (img) {"
        " var r = img.getBoundingClientRect();"
        " img.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
        " clientX: r.left + 5, clientY: r.top + 5}));"
        " var item = Array.prototype.filter.call(document.querySelectorAll('#menu div'), function (d) {"
        " return d.textContent === '另存为'; })[0];"
        " if (item) item.click();"
        " return !!item; })(document.querySelector('#messages .msg.left img.picture'))",
        saved));
    EXPECT_TRUE(saved.asBool());
    EXPECT_TRUE(WaitUntil([&] { return QFile::exists(chosen + ".png"); }, 30000));
    EXPECT_TRUE(proposed.startsWith(QStringLiteral("zelk_image"))) << proposed.toStdString();
    EXPECT_EQ(QImage(chosen + ".png").pixel(3, 3), image.pixel(3, 3));

    const std::string shots = QDir::current().absoluteFilePath(QStringLiteral("screenshots")).toStdString();
    EXPECT_TRUE(m_probe->Screenshot(0, other, shots + "/ChatWindow-pictures-user001.png"));
    peer.Send("QUIT");
}
