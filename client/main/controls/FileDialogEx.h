// The open and save file dialogs as the windows use them: a filter list of
// display-name / pattern pairs, a default extension, an initial name, a title,
// multi-selection and a result buffer that grows on request. A multi-selection
// comes back as the folder followed by the chosen names, each ended by a NUL,
// the list by a second NUL; GetNextPathName walks it.
#pragma once

#include <win/WinTypes.h>

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace DuiLib {

// The dialog record; callers set hwndOwner directly.
struct OpenFileName {
    win::DWORD lStructSize = 88;
    win::HWND hwndOwner = nullptr;
    const wchar_t* lpstrFilter = nullptr;
    wchar_t* lpstrFile = nullptr;
    win::DWORD nMaxFile = 0;
    const wchar_t* lpstrTitle = nullptr;
    win::DWORD Flags = 0;
    const wchar_t* lpstrDefExt = nullptr;
};

// What a dialog is asked to show; the chosen files come back as full paths.
struct FileDialogRequest {
    bool save = false;
    bool multiSelect = false;
    bool overwritePrompt = false;
    QString title;
    QString initialName;
    QString defaultSuffix;
    QStringList nameFilters; // "Pictures (*.png *.jpg)"
};
using FileDialogRunner = std::function<bool(const FileDialogRequest& request, QStringList& chosen)>;

class CFileDialogEx {
public:
    enum : win::DWORD {
        OFN_OVERWRITEPROMPT = 0x2,
        OFN_HIDEREADONLY = 0x4,
        OFN_NOCHANGEDIR = 0x8,
        OFN_ALLOWMULTISELECT = 0x200,
        OFN_EXTENSIONDIFFERENT = 0x400,
        OFN_EXPLORER = 0x80000,
    };
    static constexpr win::DWORD kBufferTooSmall = 0x3003;
    static constexpr size_t kFileChars = 260;
    static constexpr size_t kFilterChars = 260;
    static constexpr size_t kDefExtChars = 64;

    CFileDialogEx();
    ~CFileDialogEx();
    CFileDialogEx(const CFileDialogEx&) = delete;
    CFileDialogEx& operator=(const CFileDialogEx&) = delete;

    void SetDefExt(const wchar_t* ext);
    void SetFileName(const wchar_t* name);
    void SetFlags(win::DWORD flags) { m_ofn.Flags = flags; }
    // Pairs of NUL-ended texts, the list ended by a second NUL.
    void SetFilter(const wchar_t* filter);
    void SetMultiSelect(bool on);
    // Not copied: the text must outlive the dialog.
    void SetTitle(const wchar_t* title) { m_ofn.lpstrTitle = title; }
    void SetFileBufferSize(win::DWORD chars);

    bool ShowOpenFileDlg();
    bool ShowSaveFileDlg();
    // The dialogs' error of the last showing: 0, or kBufferTooSmall.
    win::DWORD GetLastError() const { return m_lastError; }

    std::wstring GetPathName() const;
    std::wstring GetFileName() const;
    std::wstring GetFileExt() const;
    // Start with pos = 0 (the buffer's start) and call until pos is npos.
    std::wstring GetNextPathName(size_t& pos) const;

    // Fills the result buffer as the dialog does; false (and kBufferTooSmall)
    // when the choice does not fit.
    bool StoreResult(const QStringList& chosen);
    FileDialogRequest MakeRequest(bool save) const;

    // The dialog shown (a modal Qt file dialog unless replaced).
    static void SetRunner(FileDialogRunner runner);

    OpenFileName m_ofn;

private:
    bool Show(bool save);

    wchar_t m_defExt[kDefExtChars];
    wchar_t m_filter[kFilterChars];
    wchar_t m_file[kFileChars];
    std::unique_ptr<wchar_t[]> m_largeFile;
    win::DWORD m_lastError = 0;
};

} // namespace DuiLib
