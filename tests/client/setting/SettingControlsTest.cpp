// The badge button, the folder picker and the autostart entry.
#include "setting/AutoStartEntry.h"
#include "setting/FolderBrowser.h"
#include "setting/IconbtnControlUI.h"

#include "ScopedEnv.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <unistd.h>

using namespace DuiLib;

namespace {

// An unopenable file gives the same empty string as an empty one, so a find() on the result then
// fails the expectation instead of throwing.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// getcwd gives null when the path does not fit into the buffer, and the result is then an empty
// string rather than undefined text.
std::string CurrentDir()
{
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

} // namespace

// ---- badge button ----------------------------------------------------------------------

TEST(IconbtnControlTest, TheBadgeFillsTheTenPixelSquareAtTheTopRight)
{
    QTemporaryDir dir;
    const QString red = dir.filePath("red.png");
    // The picture has the same size as the badge square, so it is drawn without scaling and its
    // edge pixels can be compared as exact colours.
    QImage dot(10, 10, QImage::Format_ARGB32);
    dot.fill(Qt::red);
    ASSERT_TRUE(dot.save(red));

    CIconbtnControlUI button;
    EXPECT_EQ(std::wstring(button.GetClass()), L"IconbtnControlUI");
    EXPECT_EQ(button.GetInterface(L"IconbtnControl"), &button);
    EXPECT_NE(button.GetInterface(L"Button"), nullptr);
    button.SetAttribute(L"notifications", (L"file='" + red.toStdWString() + L"'").c_str());
    // The rectangle reads left, top, right, bottom. With the right edge at 60 and a badge ten
    // pixels wide, the badge covers x 50 to 59 and y 0 to 9.
    button.SetPos({0, 0, 60, 30}, false);

    // Ten pixels wider than the button, so that x = 60, the first column to its right, can be
    // sampled and shown to stay white.
    QImage canvas(70, 30, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        // The painter lives in its own block: it has to end before the image's pixels are read
        // back below.
        QPainter painter(&canvas);
        button.PaintStatusImage(&painter);
    }
    // Two opposite corners and a middle point of the square must be red; the points one pixel to
    // the left (49), below (y = 10) and to the right (60) must not be. An offset or a size wrong
    // by one pixel fails at least one of them.
    for (const auto& c : std::vector<std::tuple<int, int, bool>>{
             {50, 0, true}, {59, 9, true}, {55, 5, true}, {49, 5, false}, {55, 10, false}, {60, 5, false}}) {
        const bool isRed = QColor(canvas.pixel(std::get<0>(c), std::get<1>(c))) == QColor(Qt::red);
        EXPECT_EQ(isRed, std::get<2>(c)) << std::get<0>(c) << "," << std::get<1>(c);
    }
}

TEST(IconbtnControlTest, ShowAndHideSwitchTheImageAndAnEmptyImageKeepsTheLast)
{
    CIconbtnControlUI button;
    EXPECT_EQ(button.GetBadgeImage(), L"");
    button.ShowNotificationBadge();
    EXPECT_EQ(button.GetBadgeImage(), CIconbtnControlUI::kBadgeShown);
    // Setting an empty image is ignored, not taken as a removal: the shown badge stays until
    // HideNotificationBadge puts the hidden image in its place.
    button.SetBadgeImage(L"");
    EXPECT_EQ(button.GetBadgeImage(), CIconbtnControlUI::kBadgeShown);
    button.HideNotificationBadge();
    EXPECT_EQ(button.GetBadgeImage(), CIconbtnControlUI::kBadgeHidden);
}

// ---- folder picker ---------------------------------------------------------------------

TEST(FolderBrowserTest, OnlyAnExistingFolderIsAChoiceAndTheCurrentFolderStays)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/chosen folder";
    const std::string file = dir.path().toStdString() + "/a file";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::ofstream(file) << "x";
    // Taken before the first Browse, so that a picker that changes the process's working directory
    // is noticed in whichever case does it.
    const std::string before = CurrentDir();

    // "chosen" is what the replaced dialog returns and "path" what it hands back; "good" says
    // whether Browse must give S_OK. "error" is only the start of the message, as the path is
    // appended to it. A cancelled dialog is not S_OK either, yet it leaves no error text.
    const struct {
        const char* name;
        bool chosen;
        std::string path;
        bool good;
        const wchar_t* error;
    } cases[] = {
        {"cancelled", false, "", false, L""},
        {"folder", true, folder, true, L""},
        {"missing", true, folder + "/gone", false, L"Unable to locate the directory: "},
        {"file", true, file, false, L"Not a directory: "},
    };
    for (const auto& c : cases) {
        std::wstring seenTitle, seenInitial;
        // The runner stands in for the dialog, so no window opens. It holds this pass's locals by
        // reference, which is why it is set anew for every case.
        CFolderBrowser::SetRunner([&](const std::wstring& title, const std::wstring& initial, HWND,
                                      std::wstring& chosen) {
            seenTitle = title;
            seenInitial = initial;
            chosen = QString::fromStdString(c.path).toStdWString();
            return c.chosen;
        });
        CFolderBrowser browser(L"选择保存目录", L"/tmp", nullptr);
        const win::HRESULT result = browser.Browse();
        EXPECT_EQ(result == win::S_OK, c.good) << c.name;
        EXPECT_EQ(seenTitle, L"选择保存目录") << c.name;
        EXPECT_EQ(seenInitial, L"/tmp") << c.name;
        const std::wstring error = browser.GetErrorText();
        // An empty expected prefix means that the error text must be empty as a whole, not merely
        // that the path follows nothing.
        if (*c.error)
            EXPECT_EQ(error, c.error + QString::fromStdString(c.path).toStdWString()) << c.name;
        else
            EXPECT_EQ(error, L"") << c.name;
        // The path is checked only after success; what GetPath holds after a failure is not laid
        // down here.
        if (c.good) {
            EXPECT_EQ(browser.GetPath(), QString::fromStdString(folder).toStdWString());
        }
        EXPECT_EQ(CurrentDir(), before) << c.name;
    }
    // The runner belongs to the class, not to one browser, so it would otherwise stay in place for
    // later tests with references to locals that are gone.
    CFolderBrowser::SetRunner(nullptr);
}

// ---- autostart entry -------------------------------------------------------------------

TEST(AutoStartEntryTest, ThePathIsOneQuotedArgumentWhateverItHolds)
{
    const struct {
        std::string program;
        std::string exec;
    } cases[] = {
        {"/opt/zelk/Zelk5", "\"/opt/zelk/Zelk5\""},
        {"/home/a b/Zelk 5", "\"/home/a b/Zelk 5\""},
        {"/x/\"q\"/$HOME/`id`/Z", "\"/x/\\\\\"q\\\\\"/\\\\$HOME/\\\\`id\\\\`/Z\""},
        {"/x/100%/Z", "\"/x/100%%/Z\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
        {"relative/Zelk5", ""},
        {"/x/line\nbreak", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CAutoStartEntry::ExecLine(c.program), c.exec) << c.program;
}

TEST(AutoStartEntryTest, OnWritesTheEntryOnceAndOffRemovesIt)
{
    QTemporaryDir home;
    const std::string config = home.path().toStdString() + "/config";
    // Set before the entry is made and kept for the whole test, so that nothing is written to the
    // real user's autostart folder. The config folder does not exist yet, so Set(true) has to
    // create it along with autostart.
    zelktest::ScopedEnv xdg("XDG_CONFIG_HOME", config);
    CAutoStartEntry entry(L"Zelk5", L"/opt/my apps/Zelk5");
    EXPECT_EQ(entry.EntryPath(), config + "/autostart/Zelk5.desktop");
    EXPECT_FALSE(entry.IsOn());

    ASSERT_TRUE(entry.Set(true));
    EXPECT_TRUE(entry.IsOn());
    const std::string text = ReadFile(entry.EntryPath());
    // The searches include the line end, so a key with something extra after its value would fail.
    // The order of the keys is left open.
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/opt/my apps/Zelk5\"\n"), std::string::npos);

    // An entry that is there already is left as the user has it.
    std::ofstream(entry.EntryPath()) << "[Desktop Entry]\nExec=\"/elsewhere/Zelk5\" --quiet\n";
    // Set(true) reports success here without writing: a rewritten file would have lost the --quiet
    // that the user added.
    ASSERT_TRUE(entry.Set(true));
    EXPECT_NE(ReadFile(entry.EntryPath()).find("--quiet"), std::string::npos);

    // Turning it off removes the file even though its content is no longer what Set(true) wrote.
    ASSERT_TRUE(entry.Set(false));
    EXPECT_FALSE(entry.IsOn());
    EXPECT_NE(::access(entry.EntryPath().c_str(), F_OK), 0);
    EXPECT_TRUE(entry.Set(false)) << "nothing to remove is no failure";
}

TEST(AutoStartEntryTest, NamesThatAreNoFileNameAndUnwritablePathsAreRefused)
{
    QTemporaryDir home;
    zelktest::ScopedEnv xdg("XDG_CONFIG_HOME", home.path().toStdString());
    // The name becomes the file name of the entry, as in Zelk5.desktop. A slash or a leading ".."
    // would lead out of the autostart folder, so such names are refused and leave nothing that
    // IsOn could find.
    for (const wchar_t* name : {L"", L"../Zelk5", L".hidden", L"a/b"}) {
        CAutoStartEntry entry(name, L"/opt/Zelk5");
        EXPECT_FALSE(entry.Set(true)) << QString::fromStdWString(name).toStdString();
        EXPECT_FALSE(entry.IsOn());
    }
    // Here the name is good and the program path is not: ExecLine has no line for a path with a
    // line break, so Set(true) must fail instead of leaving an entry without a command.
    CAutoStartEntry broken(L"Zelk5", L"/opt/line\nbreak/Zelk5");
    EXPECT_FALSE(broken.Set(true));
    EXPECT_FALSE(broken.IsOn());
}
