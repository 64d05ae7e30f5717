// The own avatar and the module bars of the corporation's tab rules, on a
// small skin with the two bars and the head control.
#include "TrayFakes.h"

#include "ZelkUIRoster.h"
#include "main/CustomControls.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"
#include "main/notices/ModuleBars.h"
#include "main/notices/OwnProfile.h"

#include <QImage>
#include <QTemporaryDir>

#include <EventWait.h>
#include <HostileJson.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace DuiLib;

namespace {

class Controls : public IDialogBuilderCallback {
public:
    CControlUI* CreateControl(LPCTSTR cls) override
    {
        return std::wstring(cls) == L"StatusIcon" ? new CStatusIconUI : nullptr;
    }
};

class ProfileTest : public ::testing::Test {
protected:
    ProfileTest()
    {
        CDialogBuilder builder;
        Controls controls;
        CControlUI* root = builder.CreateFromString(
            "<Window><VerticalLayout><VerticalLayout name=\"VLayoutInlinePage\"/>"
            "<VerticalLayout name=\"VLayoutXaro\"/><StatusIcon name=\"st_myicon\"/></VerticalLayout></Window>",
            &controls, &m_pm);
        m_pm.AttachDialog(root);
        m_context = std::make_shared<traytest::FakeContext>();
        m_profile = std::make_unique<COwnProfile>(m_context, nullptr, nullptr);
        COwnProfile::Services services;
        services.downloadRes = [this](const Zelk::TransferInfo& info) {
            m_downloads.push_back(info.uri);
            return static_cast<int>(m_downloads.size());
        };
        services.setTabModules = [this](const TabModuleMap& map) { m_modules = map; };
        services.storedIconFile = [this](const std::string& uri) { return m_stored[uri]; };
        services.storeIconFile = [this](const std::string& uri, const std::string& path) { m_stored[uri] = path; };
        services.requestUserIcon = [this](int id) { m_iconRequests.push_back(id); };
        m_profile->SetServices(services);
    }

    std::string File(const std::string& name, const std::string& content)
    {
        const std::string path = m_dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path) << content;
        return path;
    }
    // A real picture: the head shows only what decodes.
    std::string Picture(const std::string& name, QRgb colour)
    {
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(colour);
        const std::string path = m_dir.filePath(QString::fromStdString(name)).toStdString();
        image.save(QString::fromStdString(path), "PNG");
        return path;
    }
    CContainerUI* Bar(const wchar_t* name) { return dynamic_cast<CContainerUI*>(m_pm.FindControl(name)); }
    std::vector<std::wstring> Names(const wchar_t* bar)
    {
        std::vector<std::wstring> names;
        CContainerUI* c = Bar(bar);
        for (int i = 0; i < c->GetCount(); ++i) {
            CControlUI* item = c->GetItemAt(i);
            // Inline pages sit in a layout of their own.
            if (auto* layout = dynamic_cast<CContainerUI*>(item); layout && layout->GetCount() == 1)
                item = layout->GetItemAt(0);
            names.push_back(item->GetName());
        }
        return names;
    }

    QTemporaryDir m_dir;
    CPaintManagerUI m_pm;
    std::shared_ptr<traytest::FakeContext> m_context;
    std::unique_ptr<COwnProfile> m_profile;
    std::vector<std::string> m_downloads;
    std::map<std::string, std::string> m_stored;
    TabModuleMap m_modules;
    std::vector<int> m_iconRequests;
};

std::string Module(int type, const std::string& code, const std::string& appCode, const std::string& url,
                   const std::string& icon = "")
{
    return "{\"type\":" + std::to_string(type) + ",\"label\":{\"zh_CN\":\"模块" + code +
           "\",\"en\":\"Module\"},\"moduleCode\":\"" + code + "\",\"moduleAppCode\":\"" + appCode +
           "\",\"moduleUrl\":\"" + url + "\",\"iconUrl\":\"" + icon + "\"}";
}

} // namespace

TEST_F(ProfileTest, TabRulesBuildTheBarsAndTheLaunchersMap)
{
    const std::string rules = "{\"modules\":[" + Module(1, "mail", "", "https://m.example/mail?sso=1") + "," +
                              Module(1, "mail", "", "https://m.example/mail2") + "," +
                              Module(2, "crm", "APP_CRM", "http://crm.example/") + "," +
                              Module(2, "crm2", "APP_CRM", "http://crm.example/2") + "," +
                              Module(3, "other", "", "https://x.example/") + "," +
                              Module(2, "bad", "", "javascript:alert(1)") + "]}";
    m_context->strings["zelk_tabs_4_pc"] = rules;
    m_profile->OnUserConfig(m_pm);
    // Two inline pages of one key give one option; two Xaro modules two
    // buttons; type 3 is left out.
    EXPECT_EQ(Names(L"VLayoutInlinePage"), std::vector<std::wstring>{L"InlinePage_mail"});
    EXPECT_EQ(Names(L"VLayoutXaro"), (std::vector<std::wstring>{L"Xaro_APP_CRM", L"Xaro_APP_CRM", L"Xaro_bad"}));
    EXPECT_EQ(Bar(L"VLayoutXaro")->GetFixedHeight(), 3 * 38);
    ASSERT_EQ(m_modules.size(), 3u);
    // The map keeps the later rule of a key; an address other than http(s)
    // is not kept.
    EXPECT_EQ(m_modules["mail"].moduleUrl, L"https://m.example/mail2");
    EXPECT_EQ(m_modules["APP_CRM"].moduleCode, L"crm2");
    EXPECT_EQ(m_modules["bad"].moduleUrl, L"");
    EXPECT_EQ(m_modules["mail"].labelZhCN, L"模块mail");

    // A missing setting leaves the bars as they are; an unparsable one empties them.
    m_context->strings.erase("zelk_tabs_4_pc");
    m_profile->OnUserConfig(m_pm);
    EXPECT_EQ(Names(L"VLayoutInlinePage").size(), 1u);
    m_context->strings["zelk_tabs_4_pc"] = "{not json";
    m_profile->OnUserConfig(m_pm);
    EXPECT_TRUE(Names(L"VLayoutInlinePage").empty());
    EXPECT_TRUE(Names(L"VLayoutXaro").empty());
    EXPECT_TRUE(m_modules.empty());
}

TEST(ModuleBarsTest, RulesThatCannotBeReadGiveNoModules)
{
    for (const auto& hostile : zelktest::HostileJsonTexts()) {
        std::vector<DuiLib::ParsedTabRule> rules;
        EXPECT_NO_THROW(rules = DuiLib::ParseTabRules(hostile.text)) << hostile.what;
        EXPECT_TRUE(rules.empty()) << hostile.what;
    }
    // A type that is no int of the module types leaves its module out; texts
    // of another kind read as empty.
    for (const auto& value : zelktest::HostileJsonValues()) {
        EXPECT_TRUE(DuiLib::ParseTabRules(zelktest::WithValue(R"({"modules":[{"type":$,"moduleCode":"m"}]})",
                                                              value.text))
                        .empty())
            << value.text;
        const auto rules = DuiLib::ParseTabRules(zelktest::WithValue(
            R"({"modules":[{"type":1,"moduleCode":$,"moduleAppCode":"a","label":$,"moduleUrl":$}]})", value.text));
        ASSERT_EQ(rules.size(), 1u) << value.text;
        EXPECT_EQ(rules[0].module.moduleCode, L"") << value.text;
        EXPECT_EQ(rules[0].module.moduleUrl, L"") << value.text;
    }
}

TEST_F(ProfileTest, FiveXaroModulesMakeTheBar190PixelsHigh)
{
    std::string rules = "{\"modules\":[";
    for (int i = 0; i < 5; ++i)
        rules += (i ? "," : "") + Module(2, "x" + std::to_string(i), "", "https://x.example/");
    m_context->strings["zelk_tabs_4_pc"] = rules + "]}";
    m_profile->OnUserConfig(m_pm);
    EXPECT_EQ(Bar(L"VLayoutXaro")->GetFixedHeight(), 190);
}

TEST_F(ProfileTest, ModuleIconsAreDownloadedOnceAndThenReadFromTheStore)
{
    const std::string icon = "https://cdn.example/icon.png?token=secret";
    const std::string rules = "{\"modules\":[" + Module(1, "mail", "", "https://m.example/", icon) + "," +
                              Module(2, "crm", "", "https://c.example/", "ftp://cdn.example/x.png") + "]}";
    m_context->strings["zelk_tabs_4_pc"] = rules;
    m_profile->OnUserConfig(m_pm);
    // Only the web address is fetched; the option shows the default picture meanwhile.
    EXPECT_EQ(m_downloads, std::vector<std::string>{icon});
    auto* option = dynamic_cast<COptionUI*>(m_pm.FindControl(L"InlinePage_mail"));
    ASSERT_NE(option, nullptr);
    EXPECT_NE(option->GetNormalImage().find(L"main_inlinepage_default.png"), std::wstring::npos);

    const std::string file = File("icon.png", "png");
    m_profile->OnIconDownloaded(m_pm, 1, file, icon);
    EXPECT_NE(option->GetNormalImage().find(DuiLib::Utf8ToWide(file)), std::wstring::npos);
    EXPECT_EQ(m_stored[icon], file);
    EXPECT_EQ(m_profile->PendingDownloads(), 0u);

    m_profile->OnUserConfig(m_pm);
    EXPECT_EQ(m_downloads.size(), 1u) << "the stored file is used";
    option = dynamic_cast<COptionUI*>(m_pm.FindControl(L"InlinePage_mail"));
    EXPECT_NE(option->GetNormalImage().find(DuiLib::Utf8ToWide(file)), std::wstring::npos);
}

// Each sign-in and reconnect rebuilds the bars and fetches an icon that is
// not stored yet; a fetch that fails is forgotten, so a broken icon address
// leaves nothing behind however often the bars are rebuilt.
TEST_F(ProfileTest, AFailedIconDownloadIsForgotten)
{
    const std::string icon = "https://cdn.example/gone.png";
    m_context->strings["zelk_tabs_4_pc"] =
        "{\"modules\":[" + Module(1, "mail", "", "https://m.example/", icon) + "]}";
    const auto alive = std::make_shared<bool>(true);
    m_profile->SetPaintManager(&m_pm, alive);
    const struct {
        const char* what;
        int errorCode;
        std::string errorText;
    } failures[] = {{"an error code", 404, ""}, {"an error text", 0, "timed out"}};
    for (const auto& failure : failures) {
        m_profile->OnUserConfig(m_pm);
        const int id = static_cast<int>(m_downloads.size());
        m_profile->OnPostTransfer(id, "/tmp/none", "k", Zelk::kTransferFile, Zelk::kTransferDownload, 0, 0, icon,
                                  failure.errorCode, failure.errorText);
        zelktest::Pump();
        EXPECT_EQ(m_profile->PendingDownloads(), 0u) << failure.what;
    }
    EXPECT_EQ(m_downloads.size(), 2u) << "each rebuild fetches the icon again";
    EXPECT_TRUE(m_stored[icon].empty());
    auto* option = dynamic_cast<COptionUI*>(m_pm.FindControl(L"InlinePage_mail"));
    ASSERT_NE(option, nullptr);
    EXPECT_NE(option->GetNormalImage().find(L"main_inlinepage_default.png"), std::wstring::npos);
}

TEST_F(ProfileTest, AddressesAreLoggedWithoutTheirQuery)
{
    const std::pair<const char*, const char*> urls[] = {
        {"https://a.example/p?token=1", "https://a.example/p"},
        {"https://a.example/p#frag", "https://a.example/p"},
        {"https://a.example/p", "https://a.example/p"},
    };
    for (const auto& u : urls)
        EXPECT_EQ(UrlForLog(u.first), u.second);
    const std::pair<const char*, bool> schemes[] = {{"http://a", true},   {"HTTPS://a", true}, {"https://", false},
                                                    {"file:///etc", false}, {"javascript:x", false}, {"", false}};
    for (const auto& s : schemes)
        EXPECT_EQ(IsWebUrl(s.first), s.second) << s.first;
}

TEST_F(ProfileTest, TheHeadShowsANewPictureOnlyWhenItsContentChanged)
{
    m_context->ownId = 10001;
    const std::string first = Picture("a.png", 0xFF112233);
    m_context->icons[{0, 10001}] = DuiLib::Utf8ToWide(first);
    m_profile->LoadOwnAvatar(m_pm);
    auto* head = dynamic_cast<CStatusIconUI*>(m_pm.FindControl(L"st_myicon"));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->GetIconFile(), DuiLib::Utf8ToWide(first));

    // The same content under another name: the head is left alone.
    m_context->icons[{0, 10001}] = DuiLib::Utf8ToWide(Picture("b.png", 0xFF112233));
    m_profile->OnUserIconChanged(m_pm, 10001, true);
    EXPECT_EQ(head->GetIconFile(), DuiLib::Utf8ToWide(first));
    // Another user's change and an unchanged notice do nothing.
    const std::wstring changed = DuiLib::Utf8ToWide(Picture("c.png", 0xFF445566));
    m_context->icons[{0, 10001}] = changed;
    m_profile->OnUserIconChanged(m_pm, 42, true);
    m_profile->OnUserIconChanged(m_pm, 10001, false);
    EXPECT_EQ(head->GetIconFile(), DuiLib::Utf8ToWide(first));
    m_profile->OnUserIconChanged(m_pm, 10001, true);
    EXPECT_EQ(head->GetIconFile(), changed);
    EXPECT_EQ(m_profile->GetOwnAvatarPath(), changed);

    // Information about another user asks for that user's picture.
    Zelk::RosterCookie other(42, 1);
    m_profile->OnUserInfo(m_pm, other);
    EXPECT_EQ(m_iconRequests, std::vector<int>{42});

    // A file that holds no picture (what a broken download left): the
    // default picture, not an empty head.
    m_context->icons[{0, 10001}] = DuiLib::Utf8ToWide(File("broken", ""));
    m_profile->OnUserIconChanged(m_pm, 10001, true);
    EXPECT_EQ(head->GetIconFile(), CPaintManagerUI::GetResourcePath() + L"main/image/default_avatar.png");
}

// The main window hands a user-detail answer over only when the profile does
// something with it: the own record's, and another person's only while his
// icon is asked for again on it.
TEST_F(ProfileTest, OnlyTheAnswersItActsOnConcernIt)
{
    m_context->ownId = 10001;
    COwnProfile silent(m_context, nullptr, nullptr);
    const Zelk::RosterCookie own(10001, Zelk::kRosterCookieOwnUser);
    const Zelk::RosterCookie card(42, Zelk::kRosterCookieCard);
    // A page of a department's members: ids, no single person.
    const Zelk::RosterCookie page(std::vector<int>{10001, 42}, Zelk::kRosterCookieDetails);
    struct Case {
        const COwnProfile* profile;
        const Zelk::RosterCookie* cookie;
        bool concerns;
    };
    const Case cases[] = {
        {m_profile.get(), &own, true}, {m_profile.get(), &card, true}, {m_profile.get(), &page, true},
        {&silent, &own, true},         {&silent, &card, false},        {&silent, &page, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cookie->id) + (c.profile == &silent ? " silent" : " asking"));
        EXPECT_EQ(c.profile->ConcernsUserInfo(*c.cookie), c.concerns);
    }
}
