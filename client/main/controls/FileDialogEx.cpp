/*
 * Keeps a Windows-style file dialog record and shows it through a replaceable runner, by default a
 * modal Qt dialog. The setters fill the record and its buffers, Show turns them into a request,
 * and StoreResult writes the choice back as NUL-separated text that the path getters read. One
 * buffer, lpstrFile, holds both the initial name and the result, so the getters tell a choice from
 * an initial name only if the caller checks that the showing returned true.
 */
#include "main/FileDialogEx.h"


#include <QFileDialog>
#include <QFileInfo>

#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace DuiLib {

namespace {

bool ShowQtDialog(const FileDialogRequest& request, QStringList& chosen);

FileDialogRunner& Runner()
{
    // One runner serves every dialog of the process; it starts as the Qt dialog on first use.
    static FileDialogRunner runner = ShowQtDialog;
    return runner;
}

bool ShowQtDialog(const FileDialogRequest& request, QStringList& chosen)
{
    QFileDialog dialog(nullptr, request.title);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving must accept a name that does not exist yet, hence AnyFile; opening insists on
    // existing files.
    dialog.setFileMode(request.save          ? QFileDialog::AnyFile
                       : request.multiSelect ? QFileDialog::ExistingFiles
                                             : QFileDialog::ExistingFile);
    // Qt asks before overwriting by default, so only the refusal has to be set.
    if (!request.overwritePrompt)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.nameFilters.isEmpty())
        dialog.setNameFilters(request.nameFilters);
    if (!request.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.initialName.isEmpty())
        dialog.selectFile(request.initialName);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    chosen = dialog.selectedFiles();
    return !chosen.isEmpty();
}

// "*.png;*.jpg" → "*.png *.jpg".
QString Patterns(const std::wstring& pattern)
{
    // Qt separates the patterns inside a name filter with spaces, not semicolons.
    QString text = QString::fromStdWString(pattern);
    text.replace(QChar(u';'), QChar(u' '));
    return text;
}

} // namespace

CFileDialogEx::CFileDialogEx()
{
    std::fill(std::begin(m_defExt), std::end(m_defExt), L'\0');
    std::fill(std::begin(m_filter), std::end(m_filter), L'\0');
    std::fill(std::begin(m_file), std::end(m_file), L'\0');
    m_ofn.Flags = OFN_EXPLORER | OFN_EXTENSIONDIFFERENT | OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    // The record points into this object's own arrays, which is why the class cannot be copied.
    m_ofn.lpstrDefExt = m_defExt;
    m_ofn.lpstrFilter = m_filter;
    m_ofn.lpstrFile = m_file;
    m_ofn.nMaxFile = kFileChars;
}

CFileDialogEx::~CFileDialogEx() = default;

// An empty runner puts the Qt dialog back.
void CFileDialogEx::SetRunner(FileDialogRunner runner) { Runner() = runner ? std::move(runner) : ShowQtDialog; }

void CFileDialogEx::SetDefExt(const wchar_t* ext)
{
    // Null means no default extension: MakeRequest then leaves the suffix empty. A later text sets
    // the pointer again.
    if (!ext) {
        m_ofn.lpstrDefExt = nullptr;
        return;
    }
    std::wcsncpy(m_defExt, ext, kDefExtChars - 1);
    // wcsncpy writes no NUL when the source fills the space, so the last place is set by hand; at
    // most 63 characters are kept.
    m_defExt[kDefExtChars - 1] = L'\0';
    m_ofn.lpstrDefExt = m_defExt;
}

void CFileDialogEx::SetFileName(const wchar_t* name)
{
    if (!name)
        return;
    std::wcsncpy(m_file, name, kFileChars - 1);
    m_file[kFileChars - 1] = L'\0';
}

void CFileDialogEx::SetFilter(const wchar_t* filter)
{
    std::fill(std::begin(m_filter), std::end(m_filter), L'\0');
    if (!filter)
        return;
    // Up to the double NUL, at most 259 characters; the rest stays zero.
    for (size_t i = 0; i < kFilterChars - 1; ++i) {
        m_filter[i] = filter[i];
        if (filter[i] == L'\0' && i > 0 && filter[i - 1] == L'\0')
            break;
    }
}

void CFileDialogEx::SetMultiSelect(bool on)
{
    if (on)
        m_ofn.Flags |= OFN_ALLOWMULTISELECT;
    else
        m_ofn.Flags &= ~static_cast<win::DWORD>(OFN_ALLOWMULTISELECT);
}

void CFileDialogEx::SetFileBufferSize(win::DWORD chars)
{
    // Goes back to the built-in 260 characters first, so a small request or a failed allocation
    // still leaves a usable buffer and a matching nMaxFile.
    m_largeFile.reset();
    m_ofn.lpstrFile = m_file;
    m_ofn.nMaxFile = kFileChars;
    if (chars <= kFileChars)
        return;
    // The trailing () zeroes the buffer, so it starts as an empty name; nothrow turns a failed
    // allocation into null.
    m_largeFile.reset(new (std::nothrow) wchar_t[chars]());
    if (!m_largeFile)
        return;
    m_ofn.lpstrFile = m_largeFile.get();
    m_ofn.nMaxFile = chars;
}

FileDialogRequest CFileDialogEx::MakeRequest(bool save) const
{
    FileDialogRequest request;
    request.save = save;
    // Each flag counts only for its own kind of dialog: multi-selection for opening, the overwrite
    // question for saving.
    request.multiSelect = !save && (m_ofn.Flags & OFN_ALLOWMULTISELECT);
    request.overwritePrompt = save && (m_ofn.Flags & OFN_OVERWRITEPROMPT);
    if (m_ofn.lpstrTitle)
        request.title = QString::fromWCharArray(m_ofn.lpstrTitle);
    // Reads up to the first NUL. After an earlier showing this is the last choice, or just its
    // folder if several files were chosen.
    request.initialName = QString::fromWCharArray(m_ofn.lpstrFile);
    if (m_ofn.lpstrDefExt)
        request.defaultSuffix = QString::fromWCharArray(m_ofn.lpstrDefExt);
    // For "Pictures", NUL, "*.png;*.jpg", NUL, NUL the name moves p to 9 and the pattern to 21,
    // where the second NUL ends the loop; the filter is "Pictures (*.png *.jpg)". With an empty
    // pattern p stays on its NUL, which also ends the list.
    for (const wchar_t* p = m_ofn.lpstrFilter; p && *p;) {
        const std::wstring name = p;
        p += name.size() + 1;
        const std::wstring pattern = p;
        p += pattern.size() + (*p ? 1 : 0);
        request.nameFilters << QStringLiteral("%1 (%2)").arg(QString::fromStdWString(name), Patterns(pattern));
    }
    return request;
}

bool CFileDialogEx::StoreResult(const QStringList& chosen)
{
    if (chosen.isEmpty())
        return false;
    std::wstring result;
    if (chosen.size() == 1) {
        result = chosen.front().toStdWString();
        result += L'\0';
    } else {
        // The folder comes from the first file alone, so all chosen files must lie in the same
        // one. "/a/x.txt" and "/a/y.txt" become "/a", "x.txt", "y.txt", each with its NUL, and a
        // final NUL: 16 characters.
        result = QFileInfo(chosen.front()).absolutePath().toStdWString();
        result += L'\0';
        for (const QString& file : chosen) {
            result += QFileInfo(file).fileName().toStdWString();
            result += L'\0';
        }
    }
    result += L'\0';
    // The size includes both closing NULs, so 260 characters hold a single path of at most 258. On
    // failure the buffer keeps its former content.
    if (result.size() > m_ofn.nMaxFile) {
        m_lastError = kBufferTooSmall;
        return false;
    }
    std::fill(m_ofn.lpstrFile, m_ofn.lpstrFile + m_ofn.nMaxFile, L'\0');
    std::copy(result.begin(), result.end(), m_ofn.lpstrFile);
    return true;
}

bool CFileDialogEx::Show(bool save)
{
    m_lastError = 0;
    QStringList chosen;
    // A cancel stops before StoreResult, so it returns false with the error still 0 and the buffer
    // unchanged.
    return Runner()(MakeRequest(save), chosen) && !chosen.isEmpty() && StoreResult(chosen);
}

bool CFileDialogEx::ShowOpenFileDlg()
{
    const bool chosen = Show(false);
    // A choice or a cancel leaves the code 0: only a failed dialog is an error.
    LOG_AT_LEVEL(m_lastError != 0 ? google::GLOG_ERROR : google::GLOG_INFO)
        << "CFileDialogEx==>" << "ShowOpenFileDlg==>   " << m_lastError;
    return chosen;
}

bool CFileDialogEx::ShowSaveFileDlg() { return Show(true); }

std::wstring CFileDialogEx::GetPathName() const { return std::wstring(m_ofn.lpstrFile); }

std::wstring CFileDialogEx::GetFileName() const
{
    const std::wstring path = GetPathName();
    const size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring CFileDialogEx::GetFileExt() const
{
    const std::wstring name = GetFileName();
    // The dot is part of the result: "a.tar.gz" gives ".gz". Searching the name alone keeps a dot
    // in a folder from counting.
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

std::wstring CFileDialogEx::GetNextPathName(size_t& pos) const
{
    const wchar_t* buffer = m_ofn.lpstrFile;
    if (pos == std::wstring::npos || !buffer)
        return std::wstring();
    const std::wstring folder = buffer;
    if (pos == 0) {
        // Without the multi-select flag, or with a second NUL right after the first text, the
        // buffer holds one full path, returned as it is.
        if (!(m_ofn.Flags & OFN_ALLOWMULTISELECT) || buffer[folder.size() + 1] == L'\0') {
            pos = std::wstring::npos;
            return folder;
        }
        pos = folder.size() + 1;
    }
    const std::wstring name = buffer + pos;
    std::wstring path = folder;
    // A root folder already ends in a separator and must not get a second one.
    if (!path.empty() && path.back() != L'/' && path.back() != L'\\')
        path += L'/';
    path += name;
    // With "/a", "x.txt", "y.txt" the first call starts at 3 and leaves pos at 9; the second
    // returns "/a/y.txt", reaches the closing NUL at 15 and sets npos.
    pos += name.size() + 1;
    if (pos >= m_ofn.nMaxFile || buffer[pos] == L'\0')
        pos = std::wstring::npos;
    return path;
}

} // namespace DuiLib
