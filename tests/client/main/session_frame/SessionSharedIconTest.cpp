// Which picture a session or a person gets, and which requests the choice
// makes: the user's record when the roster lacks the user, the head picture
// when it is known but not on disk, each once while it is in flight.
#include "main/summaries/SessionSharedIcon.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <map>
#include <set>
#include <string>

using namespace Zelk;

namespace {

class SessionSharedIconTest : public ::testing::Test {
protected:
    SessionSharedIconTest()
    {
        SessionIconSources& s = m_sources;
        s.getPersonIcon = [this](int id, Quarn::PersonIcon& icon) {
            const auto it = m_icons.find(id);
            if (it == m_icons.end())
                return false;
            icon = it->second;
            return true;
        };
        s.getMemberSex = [this](int id, int& sex) {
            const auto it = m_sex.find(id);
            if (it == m_sex.end())
                return false;
            sex = it->second;
            return true;
        };
        s.askUserInfo = [this](int id) {
            m_userAsks.push_back(id);
            return true;
        };
        s.askHeadDownload = [this](int id) {
            m_headAsks.push_back(id);
            return true;
        };
        s.holdsPicture = [this](const std::wstring& path) { return m_files.count(path) > 0; };
        s.programDir = [] { return std::wstring(L"/zelk/"); };
        s.nowMs = [this] { return m_nowMs; };
        SetSessionIconSources(s);
    }
    ~SessionSharedIconTest() override
    {
        SetIconAskSender(nullptr);
        ResetSessionIconSources();
    }

    void KnownHead(int id, const std::wstring& path, bool small, bool gray)
    {
        Quarn::PersonIcon icon;
        icon.pid = id;
        icon.icon_url = "http://icons/" + std::to_string(id);
        icon.path = std::string(path.begin(), path.end());
        m_icons[id] = icon;
        m_files.insert(path);
        if (small)
            m_files.insert(path + L"_small");
        if (gray)
            m_files.insert(path + L"_gray");
    }

    SessionIconSources m_sources;
    std::map<int, Quarn::PersonIcon> m_icons;
    std::map<int, int> m_sex;
    std::set<std::wstring> m_files;
    std::vector<int> m_userAsks;
    std::vector<int> m_headAsks;
    int64_t m_nowMs = 1000;
};

TEST_F(SessionSharedIconTest, SessionPicturesByTypeAndId)
{
    const struct {
        int type, id;
        const wchar_t* path;
    } cases[] = {
        {1, 7, L"/zelk/Images/group_green.png"}, {1, 9, L"/zelk/Images/group_red.png"},
        {1, 8, L"/zelk/Images/group_blue.png"},  {1, -1, L"/zelk/Images/group_blue.png"},
        {1, -3, L"/zelk/Images/group_red.png"},  {2, 9, L"/zelk/Images/team_red.png"},
        {2, 7, L"/zelk/Images/team_green.png"},  {4, 1213, L"/zelk/Images/broad_icon.png"},
        {5, 1215, L"/zelk/Images/email_icon.png"}, {6, 1214, L"/zelk/Images/sms_big.png"},
        {3, 1, L""},                              {0, 0, L"/zelk/Images/boy_icon.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetSessionIcon(c.type, c.id, false), c.path) << c.type << "/" << c.id;
    EXPECT_TRUE(m_userAsks.empty());
}

TEST_F(SessionSharedIconTest, AUserHeadNeedsBothFilesElseItIsDownloaded)
{
    KnownHead(42, L"/data/heads/42.png", true, true);
    EXPECT_EQ(GetSessionIcon(0, 42, false), L"/data/heads/42.png");
    EXPECT_EQ(GetSessionIcon(0, 42, true), L"/data/heads/42.png_small");
    EXPECT_EQ(GetSessionIconByState(0, 42, 3, false, false), L"/data/heads/42.png_gray");
    EXPECT_EQ(GetSessionIconByState(0, 42, 0, true, false), L"/data/heads/42.png_small");
    EXPECT_EQ(GetUserIconWithState(0, 42, 3, false), L"/data/heads/42.png_gray");
    EXPECT_TRUE(m_headAsks.empty());

    KnownHead(43, L"/data/heads/43.png", false, false);
    EXPECT_EQ(GetSessionIcon(0, 43, false), L"/zelk/Images/boy_icon.png");
    EXPECT_EQ(GetSessionIconByState(0, 43, 3, false, false), L"/zelk/Images/boy_icon_offline.png");
    EXPECT_EQ(GetUserIconWithState(0, 43, 0, false), L"");
    EXPECT_EQ(m_headAsks, std::vector<int>{43}) << "asked once while the download is in flight";

    // A known user without a head picture keeps the default and asks nothing.
    Quarn::PersonIcon none;
    m_icons[44] = none;
    EXPECT_EQ(GetSessionIcon(0, 44, false), L"/zelk/Images/boy_icon.png");
    EXPECT_EQ(m_userAsks.size(), 0u);
}

// Read together, the users get what each gets alone, in either size; the
// head not on disk is asked for once, the user not stored once.
TEST_F(SessionSharedIconTest, HeadsReadTogetherAreTheOnesReadAlone)
{
    KnownHead(42, L"/data/heads/42.png", true, false);
    KnownHead(43, L"/data/heads/43.png", false, false);
    const std::vector<int> ids{42, 0, 43, 77, 42};
    for (bool small : {false, true}) {
        std::vector<std::wstring> alone;
        for (int id : ids)
            alone.push_back(std::wstring(GetSessionIcon(0, id, small)));
        EXPECT_EQ(GetPersonSessionIcons(ids, small), alone) << "small " << small;
    }
    EXPECT_EQ(GetPersonSessionIcons({42}, true), std::vector<std::wstring>{L"/data/heads/42.png_small"});
    EXPECT_EQ(m_headAsks, std::vector<int>{43});
    EXPECT_EQ(m_userAsks, std::vector<int>{77});
}

TEST_F(SessionSharedIconTest, AnUnknownUserIsAskedOncePerRequestInFlight)
{
    for (int repaint = 0; repaint < 5; ++repaint) {
        EXPECT_EQ(GetSessionIcon(0, 77, false), L"/zelk/Images/boy_icon.png");
        EXPECT_EQ(GetSessionIconByState(0, 77, 3, false, false), L"/zelk/Images/boy_icon_offline.png");
    }
    EXPECT_EQ(m_userAsks, std::vector<int>{77});
    GetSessionIcon(0, 78, false);
    EXPECT_EQ(m_userAsks, (std::vector<int>{77, 78})) << "each user on its own";

    OnUserInfoAnswered(77);
    GetSessionIcon(0, 77, false);
    EXPECT_EQ(m_userAsks.size(), 3u) << "asked again once answered";

    m_nowMs += kIconRequestLimitMs - 1;
    GetSessionIcon(0, 78, false);
    EXPECT_EQ(m_userAsks.size(), 3u);
    m_nowMs += 1;
    GetSessionIcon(0, 78, false);
    EXPECT_EQ(m_userAsks.size(), 4u) << "an unanswered request is repeated after the limit";
}

// A sender installed takes the asks out of the caller's thread: the same
// users asked once each, in the same order, when the sender runs them; one
// that refuses leaves the ask to the caller.
TEST_F(SessionSharedIconTest, AnAskSenderSendsTheSameRequestsElsewhere)
{
    std::vector<std::function<void()>> queued;
    bool takes = true;
    SetIconAskSender([&](std::function<void()> ask) {
        if (!takes)
            return false;
        queued.push_back(std::move(ask));
        return true;
    });
    KnownHead(5, L"/heads/5", true, false);
    for (int repaint = 0; repaint < 3; ++repaint)
        GetPersonSessionIcons({77, 5, 78, 77});
    GetSessionIcon(0, 78, false);
    EXPECT_TRUE(m_userAsks.empty()) << "nothing asked on the caller's thread";
    ASSERT_EQ(queued.size(), 2u);
    for (auto& ask : queued)
        ask();
    EXPECT_EQ(m_userAsks, (std::vector<int>{77, 78}));

    takes = false;
    OnUserInfoAnswered(77);
    GetPersonSessionIcons({77});
    EXPECT_EQ(m_userAsks, (std::vector<int>{77, 78, 77})) << "a refused ask goes out from the caller";
    EXPECT_EQ(queued.size(), 2u);
}

TEST_F(SessionSharedIconTest, OwnPhoneAndDefaultPicturesByStateAndSex)
{
    EXPECT_EQ(GetSessionIconByState(0, 100, -1, false, true), L"/zelk/Res/share/image/personal_phone.png");
    EXPECT_EQ(GetSessionIconByState(0, 100, 3, false, true), L"/zelk/Res/share/image/personal_phone_offline.png");
    EXPECT_EQ(GetSessionIconByState(1, 7, 3, false, false), L"/zelk/Images/group_green.png");

    m_sex[5] = 1;
    m_sex[6] = 0;
    const struct {
        int kind, id, state;
        const wchar_t* path;
    } cases[] = {
        {0, 5, 3, L"/zelk/Images/girl_icon_offline.png"}, {1, 5, 0, L"/zelk/Images/girl_icon.png"},
        {0, 6, 3, L"/zelk/Images/boy_icon_offline.png"},  {0, 9, 3, L"/zelk/Images/boy_icon_offline.png"},
        {1, 9, 0, L"/zelk/Images/boy_icon.png"},          {2, 5, 0, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetDefaultUserIcon(c.kind, c.id, c.state), c.path) << c.kind << "/" << c.id;
        // Read together with others, each picture is the one read alone.
        EXPECT_EQ(GetDefaultUserIcons(c.kind, {6, c.id, 9}, c.state)[1], c.path) << c.kind << "/" << c.id;
    }
}

TEST_F(SessionSharedIconTest, TheHeadPathIsTheFileOrTheDefaultWithoutRequests)
{
    KnownHead(42, L"/data/heads/42.png", false, false);
    EXPECT_EQ(GetUserHeadIconPath(42), L"/data/heads/42.png");
    EXPECT_EQ(GetUserHeadIconPath(50), L"/zelk/Images/boy_icon.png");
    EXPECT_TRUE(m_userAsks.empty());
    EXPECT_TRUE(m_headAsks.empty());
    EXPECT_EQ(GetUserIconWithState(1, 42, 0, false), L"");
}

} // namespace

namespace {

// Head files in a data root on disk, read by the client's own test of a
// picture. A head or a variant left empty or cut by a crash is no picture:
// the default shows and the head is asked for again, or the blank file would
// have stood for ever; the head saved again at its place shows at once. A
// head fetched again that is still no picture is not asked for at every
// repaint: only once its request is over, as a failed download.
TEST_F(SessionSharedIconTest, AHeadFileThatHoldsNoPictureIsAskedForAgain)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    m_sources.holdsPicture = nullptr;
    SetSessionIconSources(m_sources);
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    const auto write = [](const std::wstring& path, const QByteArray& bytes) {
        QFile file(QString::fromStdWString(path));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    const auto knownAt = [&](int id) {
        const std::wstring head = root.filePath(QString::number(id)).toStdWString();
        Quarn::PersonIcon icon;
        icon.pid = id;
        icon.icon_url = "http://icons/" + std::to_string(id);
        icon.path = QString::fromStdWString(head).toStdString();
        m_icons[id] = icon;
        return head;
    };

    const QByteArray cut = png.left(png.size() / 2);
    // The small and grey heads of an opaque picture are written as BMP; a
    // cut one still decodes into its first lines.
    QByteArray bmp;
    QBuffer bmpBuffer(&bmp);
    bmpBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&bmpBuffer, "BMP"));
    const QByteArray cutBmp = bmp.left(bmp.size() / 2);
    ASSERT_FALSE(QImage::fromData(cutBmp).isNull());
    const struct {
        int id;
        const char* name;
        QByteArray head, small, gray;
    } cases[] = {
        {1, "empty head", QByteArray(), png, png},
        {2, "cut head", cut, png, png},
        {3, "empty small and gray", png, QByteArray(), QByteArray()},
        {4, "cut small and gray", png, cut, cut},
        {6, "cut BMP small and gray", png, cutBmp, cutBmp},
    };
    for (const auto& c : cases) {
        const std::wstring head = knownAt(c.id);
        ASSERT_TRUE(write(head, c.head) && write(head + L"_small", c.small) && write(head + L"_gray", c.gray));
        m_headAsks.clear();
        EXPECT_EQ(GetSessionIcon(0, c.id, false), L"/zelk/Images/boy_icon.png") << c.name;
        EXPECT_EQ(GetPersonSessionIcons({c.id}, true), std::vector<std::wstring>{L"/zelk/Images/boy_icon.png"})
            << c.name;
        EXPECT_EQ(GetSessionIconByState(0, c.id, 3, false, false), L"/zelk/Images/boy_icon_offline.png") << c.name;
        EXPECT_EQ(GetUserIconWithState(0, c.id, 0, false), L"") << c.name;
        EXPECT_EQ(m_headAsks, std::vector<int>{c.id}) << c.name;

        ASSERT_TRUE(write(head, png) && write(head + L"_small", png) && write(head + L"_gray", png));
        OnUserHeadDownloaded(c.id);
        EXPECT_EQ(GetSessionIcon(0, c.id, true), head + L"_small") << c.name;
        EXPECT_EQ(GetSessionIconByState(0, c.id, 3, false, false), head + L"_gray") << c.name;
        EXPECT_EQ(m_headAsks, std::vector<int>{c.id}) << c.name;
    }

    const std::wstring head = knownAt(5);
    ASSERT_TRUE(write(head, cut) && write(head + L"_small", png));
    m_headAsks.clear();
    GetSessionIcon(0, 5, false);
    ASSERT_TRUE(write(head, QByteArray("\x89PNG fetched, still no picture")));
    for (int repaint = 0; repaint < 3; ++repaint)
        EXPECT_EQ(GetSessionIcon(0, 5, false), L"/zelk/Images/boy_icon.png");
    EXPECT_EQ(m_headAsks, std::vector<int>{5});
    m_nowMs += kIconRequestLimitMs;
    GetSessionIcon(0, 5, false);
    EXPECT_EQ(m_headAsks, (std::vector<int>{5, 5}));
}

} // namespace
