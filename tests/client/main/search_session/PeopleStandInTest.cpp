// People through the real router, stand-in, storage server and tracker:
// user002 signed in through the real main window searches the server for
// "user00" and for a Chinese name by its pinyin initials, and opens a card;
// user001 (a second signed-in device in this process) uploads a new picture
// (a 1200 by 900 picture, re-encoded first) and stores its address, and
// user002's client is told, fetches it and shows it on the card, in its
// lists and in the chat page's head picture.
#include "../contacts_list/ContactsWindowTest.h"

#include "StandInClient.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"
#include "main/search_session/SearchSessionFrame.h"
#include "main/summaries/SessionSharedIcon.h"
#include "myselfinforframe/PoppuUserInforFrame.h"
#include "myselfinforframe/UploadSelfPicFrame.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using namespace DuiLib;
using namespace ZelkTest;

namespace {

const int kUser001 = 10001;

class PeopleStandInTest : public ContactsWindowTest {
protected:
    CSearchSessionFrame* SearchFrame()
    {
        auto* pane = dynamic_cast<CSearchSessionUI*>(m_frame->GetPaintManager().FindControl(L"im_search_result"));
        return pane ? pane->GetSearchFrame() : nullptr;
    }
    std::set<int> Found()
    {
        std::set<int> ids;
        CSearchSessionFrame* frame = SearchFrame();
        for (int i = 0; frame && i < frame->GetTree()->GetNodeCount(); ++i)
            ids.insert(CSearchSessionFrameBase::NodeUserId(frame->GetTree()->GetNodeAt(i)));
        return ids;
    }
    // Enter in the recent list's search box: the server's search.
    void SearchServer(const wchar_t* text)
    {
        CControlUI* edit = m_frame->GetPaintManager().FindControl(L"edt_session_search");
        ASSERT_NE(edit, nullptr);
        edit->SetText(text);
        m_frame->GetPaintManager().SendNotify(edit, DUI_MSGTYPE_RETURN);
    }
};

} // namespace

TEST_F(PeopleStandInTest, SearchCardAndANewPictureThatReachesThePeer)
{
    OpenContacts(L"user002");
    ASSERT_NE(SearchFrame(), nullptr);

    SearchServer(L"user00");
    ASSERT_TRUE(WaitUntil([&] { return Found().size() == 9; }, 30000)) << Found().size();
    EXPECT_TRUE(Found().count(kUser001));
    // 李伟 by the initials of his name.
    SearchServer(L"lw");
    ASSERT_TRUE(WaitUntil([&] { return Found().count(kUser001) > 0; }, 30000));
    // The session page with its search pane shown.
    auto* pages = m_frame->FindControl<CTabLayoutUI>(L"tab_fun_information_display");
    auto* searchTabs = m_frame->FindControl<CTabLayoutUI>(L"tab_session_search");
    ASSERT_TRUE(pages && searchTabs);
    pages->SelectItem(0);
    searchTabs->SelectItem(1);
    zelktest::Pump(5);
    QDir().mkpath("screenshots");
    EXPECT_TRUE(m_frame->GetWidget()->grab().save("screenshots/SearchPane-standin.png"));

    // The card of 李伟, refreshed from the server.
    CPoppuUserInforFrame card(kUser001, m_frame->GetHWND());
    ASSERT_TRUE(card.Create(m_frame->GetHWND(), L"查看个人信息", 0x100, 0));
    card.ShowWindow(true);
    ASSERT_TRUE(WaitUntil([&] { return card.FindControl(L"edit_username")->GetText() == L"李伟"; }, 30000));

    // user002 keeps user001 among his frequent contacts; user001 takes a new picture.
    Zelk::Contact contact{};
    contact.contact_id = kUser001;
    ASSERT_GT(s_env->Control()->putContact(10002, contact), 0);
    std::string reason;
    auto other = ZelkStandIn::SignInAs(*s_env, "user001", reason);
    ASSERT_TRUE(other) << reason;
    QTemporaryDir dir;
    QImage large(1200, 900, QImage::Format_RGB32);
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 1200; ++x)
            large.setPixel(x, y, QRandomGenerator::global()->generate());
    const QString largePath = dir.filePath("large.png");
    ASSERT_TRUE(large.save(largePath));
    std::wstring usable;
    ASSERT_TRUE(PrepareAvatarPicture(largePath.toStdWString(), dir.path().toStdWString() + L"/", usable));
    ASSERT_NE(usable, largePath.toStdWString());
    QFile picture(QString::fromStdWString(usable));
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    const QByteArray bytes = picture.readAll();
    EXPECT_EQ(QImage(QString::fromStdWString(usable)).width(), 512);

    auto transfer = ZelkStandIn::ServiceProxy<Zelk::ResourceTransferPrx>(other->Command(), "Zelk.ResourceTransfer.ID");
    auto upload = other->Header<Zelk::DirectUploadRequest>();
    upload.data.assign(bytes.begin(), bytes.end());
    const Zelk::DirectUploadResponse stored = transfer->directUpload(upload);
    ASSERT_EQ(stored.retCode, 0);
    ASSERT_FALSE(stored.uri.empty());
    auto users = ZelkStandIn::ServiceProxy<Zelk::UserManagerPrx>(other->Command(), "Zelk.UserManager.ID");
    auto query = other->Header<Zelk::QueryUserInfoRequest>();
    query.userIds = {kUser001};
    const auto own = users->queryUserInfo(query);
    ASSERT_EQ(own.users.size(), 1u);
    auto update = other->Header<Zelk::UpdateUserInfoRequest>();
    update.user = own.users[0];
    update.detail = own.details[0];
    update.user.icon_url = stored.uri;
    ASSERT_EQ(users->updateUserInfo(update).retCode, 0);

    // user002's client is told, fetches the picture and shows it.
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    const std::wstring cached = roster->GetPersonIconFilePath(kUser001);
    ASSERT_TRUE(WaitUntil(
        [&] {
            QFile file(QString::fromStdWString(cached));
            return file.open(QIODevice::ReadOnly) && file.readAll() == bytes &&
                   QFile::exists(QString::fromStdWString(cached + L"_small"));
        },
        60000));
    Quarn::PersonIcon icon;
    ASSERT_TRUE(roster->GetPersonIcon(kUser001, icon));
    EXPECT_EQ(icon.icon_url, stored.uri);
    EXPECT_EQ(Zelk::GetSessionIcon(0, kUser001, false), cached);
    ASSERT_TRUE(WaitUntil(
        [&] { return static_cast<CStatusIconUI*>(card.FindControl(L"st_myselficon"))->GetIconFile() == cached; },
        30000));
    EXPECT_TRUE(card.GetWidget()->grab().save("screenshots/UserCard-standin.png"));
    card.Close(1);
    zelktest::Pump(5);
}
