// The file dialogs' record and result buffer, with the dialog itself replaced
// by the test's choice.
#include "main/FileDialogEx.h"

#include <gtest/gtest.h>

#include <LogCapture.h>

using namespace DuiLib;

namespace {

// The dialog answers with these files (or is cancelled when empty).
class ChosenFiles {
public:
    explicit ChosenFiles(QStringList files)
    {
        // The runner keeps a pointer to this object, so the object must outlive the dialogs shown
        // while it is installed. An empty list makes it return false, which stands for a cancel.
        CFileDialogEx::SetRunner([this, files](const FileDialogRequest& request, QStringList& chosen) {
            seen = request;
            chosen = files;
            return !files.isEmpty();
        });
    }
    // Clears the runner instead of putting back an earlier one, so two of these objects must not
    // overlap.
    ~ChosenFiles() { CFileDialogEx::SetRunner(nullptr); }
    FileDialogRequest seen;
};

std::vector<std::wstring> AllPaths(const CFileDialogEx& dialog)
{
    std::vector<std::wstring> paths;
    size_t pos = 0;
    // GetNextPathName moves pos forward and sets it to npos after the last path. The limit of ten
    // ends the walk even if npos does not come.
    while (pos != std::wstring::npos && paths.size() < 10)
        paths.push_back(dialog.GetNextPathName(pos));
    return paths;
}

} // namespace

TEST(FileDialogEx, SelectionsComeBackAsFullPathsInTheDialogsOrder)
{
    struct Case {
        const char* name;
        bool multi;
        QStringList chosen;
        std::vector<std::wstring> paths;
    } cases[] = {
        {"three files of one folder", true, {"/docs/a.txt", "/docs/b.txt", "/docs/c.txt"},
         {L"/docs/a.txt", L"/docs/b.txt", L"/docs/c.txt"}},
        {"one file of a multi-selection", true, {"/docs/a.txt"}, {L"/docs/a.txt"}},
        {"the root folder keeps one separator", true, {"/a.txt", "/b.txt"}, {L"/a.txt", L"/b.txt"}},
        {"a single selection", false, {"/home/u/报告 1.pdf"}, {L"/home/u/报告 1.pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChosenFiles files(c.chosen);
        CFileDialogEx dialog;
        dialog.SetMultiSelect(c.multi);
        EXPECT_TRUE(dialog.ShowOpenFileDlg());
        // The request is stored only while the dialog runs, so it is read after ShowOpenFileDlg.
        EXPECT_EQ(files.seen.multiSelect, c.multi);
        EXPECT_EQ(AllPaths(dialog), c.paths);
    }
}

TEST(FileDialogEx, NamesExtensionsAndTheRecord)
{
    ChosenFiles files({"/home/u/pic.final.PNG"});
    CFileDialogEx dialog;
    EXPECT_EQ(dialog.m_ofn.Flags, 0x8040Eu);
    EXPECT_EQ(dialog.m_ofn.lStructSize, 88u);
    const wchar_t title[] = L"保存图片";
    dialog.SetTitle(title);
    dialog.SetDefExt(L"png");
    dialog.SetFileName(L"截图.png");
    // Labels and pattern lists alternate, separated by nulls, and an empty entry ends the list.
    dialog.SetFilter(L"图片\0*.png;*.jpg\0所有文件\0*.*\0\0");
    const FileDialogRequest request = dialog.MakeRequest(true);
    EXPECT_EQ(request.title, QStringLiteral("保存图片"));
    EXPECT_EQ(request.initialName, QStringLiteral("截图.png"));
    EXPECT_EQ(request.defaultSuffix, QStringLiteral("png"));
    EXPECT_TRUE(request.overwritePrompt);
    // Each label and its patterns become one entry, with the semicolon turned into a space:
    // *.png;*.jpg gives (*.png *.jpg).
    EXPECT_EQ(request.nameFilters, (QStringList{"图片 (*.png *.jpg)", "所有文件 (*.*)"}));

    ASSERT_TRUE(dialog.ShowSaveFileDlg());
    EXPECT_EQ(dialog.GetPathName(), L"/home/u/pic.final.PNG");
    EXPECT_EQ(dialog.GetFileName(), L"pic.final.PNG");
    // The extension starts at the last dot and keeps the dot and the case, so pic.final.PNG gives
    // .PNG.
    EXPECT_EQ(dialog.GetFileExt(), L".PNG");

    dialog.SetDefExt(nullptr);
    EXPECT_EQ(dialog.m_ofn.lpstrDefExt, nullptr);
    EXPECT_TRUE(dialog.MakeRequest(false).defaultSuffix.isEmpty());
}

TEST(FileDialogEx, LongFiltersAreCutAndLargeSelectionsNeedALargerBuffer)
{
    std::wstring filter = L"Many\0";
    filter.append(300, L'x');
    // The explicit length is needed: without it append would stop at the first null and add
    // nothing.
    filter.append(L"\0\0", 2);
    CFileDialogEx dialog;
    dialog.SetFilter(filter.c_str());
    EXPECT_EQ(std::wstring(dialog.m_ofn.lpstrFilter + 5).size(), 254u); // 259 characters in all
    // Indexes 0 to 258 hold the kept text, so the terminator sits at 259.
    EXPECT_EQ(dialog.m_ofn.lpstrFilter[259], L'\0');

    QStringList many;
    // The bare names alone come to 510 characters, ten of 12 and thirty of 13: too many for the
    // default buffer, but within the 4096 set below.
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("/home/u/documents/report-%1.txt").arg(i);
    {
        ChosenFiles files(many);
        dialog.SetMultiSelect(true);
        zelktest::LogCapture errors;
        EXPECT_FALSE(dialog.ShowOpenFileDlg());
        // A cancel returns false as well; the error code and the log line tell the two apart.
        EXPECT_EQ(dialog.GetLastError(), CFileDialogEx::kBufferTooSmall);
        ASSERT_EQ(errors.Lines().size(), 1u);
        EXPECT_NE(errors.Lines()[0].find("ShowOpenFileDlg==>   12291"), std::string::npos) << errors.Text();
        dialog.SetFileBufferSize(4096);
        EXPECT_TRUE(dialog.ShowOpenFileDlg());
        // The same dialog object is used again, so a success has to clear the error of the failed
        // attempt.
        EXPECT_EQ(dialog.GetLastError(), 0u);
        EXPECT_EQ(errors.Lines().size(), 1u) << "a choice is no error: " << errors.Text();
        const auto paths = AllPaths(dialog);
        ASSERT_EQ(paths.size(), 10u); // the walk above stops at ten
        EXPECT_EQ(paths[9], L"/home/u/documents/report-9.txt");
    }
    ChosenFiles cancelled({});
    zelktest::LogCapture errors;
    EXPECT_FALSE(dialog.ShowOpenFileDlg());
    EXPECT_TRUE(errors.Lines().empty()) << "a cancel is no error: " << errors.Text();
}
