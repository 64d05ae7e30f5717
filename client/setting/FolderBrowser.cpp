/*
 * Runs one folder dialog and checks its answer on disk. Browse calls a runner shared by the whole
 * process, the Qt dialog until SetRunner replaces it, then keeps the chosen path and tests that it
 * is a folder. After a failure ReportError logs the reason, and logs nothing for a cancelled
 * dialog because no text was set.
 */
#include "setting/FolderBrowser.h"

#include "common/StringHelper.h"

#include <duilib/UIWindow.h>

#include <QFileDialog>

#include <glog/logging.h>

#include <sys/stat.h>

namespace DuiLib {

namespace {

bool ShowQtDialog(const std::wstring& title, const std::wstring& initial, win::HWND owner, std::wstring& chosen)
{
    QFileDialog dialog(GetHostWidget(owner), QString::fromStdWString(title), QString::fromStdWString(initial));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    chosen = dialog.selectedFiles().front().toStdWString();
    return !chosen.empty();
}

CFolderBrowser::Runner& CurrentRunner()
{
    // Local to the function, so it is built at first use, whatever the order of other statics.
    static CFolderBrowser::Runner runner = ShowQtDialog;
    return runner;
}

} // namespace

CFolderBrowser::CFolderBrowser(const std::wstring& title, const std::wstring& initialFolder, win::HWND owner)
    : m_owner(owner), m_title(title), m_initial(initialFolder)
{
}

void CFolderBrowser::SetRunner(Runner runner)
{
    CurrentRunner() = runner ? std::move(runner) : ShowQtDialog;
}

win::HRESULT CFolderBrowser::Browse()
{
    std::wstring chosen;
    if (!CurrentRunner()(m_title, m_initial, m_owner, chosen) || chosen.empty())
        return kFail;
    // Kept before the checks, so GetPath also gives a choice that was then refused with kFail.
    m_path = chosen;
    struct stat st {};
    if (::stat(Zelk::WideToUtf8(chosen).c_str(), &st) != 0) {
        m_error = L"Unable to locate the directory: " + chosen;
        return kFail;
    }
    if (!S_ISDIR(st.st_mode)) {
        m_error = L"Not a directory: " + chosen;
        return kFail;
    }
    return win::S_OK;
}

void CFolderBrowser::ReportError() const
{
    if (!m_error.empty())
        LOG(WARNING) << "[CFolderBrowser]==>" << Zelk::WideToUtf8(m_error);
}

} // namespace DuiLib
