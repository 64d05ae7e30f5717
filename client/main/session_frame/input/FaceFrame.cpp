/*
 * Keeps the program's single face picker and carries a picked face to the chat window. ShowFaceDlg
 * makes the picker when needed, sets the target, then places, shows and activates it. A click in
 * the grid arrives in Notify, which posts it to that target and hides the window. Hiding keeps the
 * loaded pictures for the next use; only DeleteFaceFrame ends the object, after which a later
 * ShowFaceDlg builds a new one.
 */
#include "main/session_frame/input/FaceFrame.h"

#include <glog/logging.h>

#include <QApplication>
#include <QWidget>


namespace DuiLib {

namespace {

// Static edge, tool window, topmost.
constexpr DWORD kFaceFrameExStyle = 0x20088;
constexpr int kLeftOfButton = 152;
constexpr int kAboveButton = 205;

// Never destroyed at exit (the widgets would outlive Qt): the main window
// deletes it when it closes.
CFaceFrame*& Instance()
{
    // Returned by reference, so that creating and deleting the picker write to this same pointer.
    static CFaceFrame* frame = nullptr;
    return frame;
}

std::wstring WindowTitle(QWidget* widget)
{
    return widget ? widget->windowTitle().toStdWString() : std::wstring();
}

} // namespace

CFaceFrame::CFaceFrame(std::map<int, std::wstring> faces, UINT notifyMessage)
    : m_notifyMessage(notifyMessage), m_faces(std::move(faces))
{
}

// The folder must end with a separator, as the path is simply appended: index 0 gives 1.png, index
// 99 gives 100.png. Whether the files exist shows only when the grid loads them.
std::map<int, std::wstring> CFaceFrame::FaceTable(const std::wstring& programDir)
{
    std::map<int, std::wstring> faces;
    for (int i = 0; i < kFaceCount; ++i)
        faces[i] = programDir + L"html/images/face/" + std::to_wstring(i + 1) + L".png";
    return faces;
}

CControlUI* CFaceFrame::CreateControl(LPCTSTR pstrClass)
{
    if (pstrClass && QString::fromWCharArray(pstrClass).compare(QStringLiteral("EmojiEx"), Qt::CaseInsensitive) == 0)
        return new CEmojiExUI;
    return nullptr;
}

void CFaceFrame::InitWindow()
{
    // Null when the skin has no such control or it is of another class; the window then stays
    // without faces.
    m_pager = dynamic_cast<CEmojiExUI*>(FindControl(L"id_emoji"));
    if (m_pager) {
        m_pager->SetFaces(m_faces);
        m_pager->Grid()->SetPage(0);
    }
    LOG(INFO) << "FaceFrame==>" << "InitWindow==>" << "创建表情";
}

void CFaceFrame::Notify(TNotifyUI& msg)
{
    if (msg.sType == L"emojiselect") {
        // The chat window may have closed since it showed the picker. Posting lets this click
        // handler finish before the target reacts.
        if (m_target && win::IsWindow(m_target))
            win::PostMessage(m_target, m_notifyMessage, msg.wParam, msg.lParam);
        ShowWindow(false, false);
        return;
    }
    WindowImplBase::Notify(msg);
}

LRESULT CFaceFrame::OnKillFocus(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // Null when no window of this program is active, which WindowTitle turns into an empty title.
    QWidget* focus = QApplication::activeWindow();
    LOG(INFO) << "表情窗口丢失焦点，新窗口句柄:" << focus << " 新窗口名称:'" << QString::fromStdWString(WindowTitle(focus)).toStdString()
              << "' 前景窗口句柄:" << focus << " 前景窗口名称:'"
              << QString::fromStdWString(WindowTitle(focus)).toStdString() << "'";
    ShowWindow(false, false);
    return WindowImplBase::OnKillFocus(msg, w, l, bHandled);
}

void CreateFaceFrame()
{
    CFaceFrame*& frame = Instance();
    if (frame)
        return;
    // Stored before the window is created, so a picker that exists may still lack a window;
    // ShowFaceDlg therefore tests the handle too.
    frame = new CFaceFrame(CFaceFrame::FaceTable(CPaintManagerUI::GetInstancePath()),
                                         CFaceFrame::kNotifyMessage);
    frame->Create(nullptr, L"Zelk5.0", WS_POPUP, kFaceFrameExStyle);
    frame->ShowWindow(false, false);
    LOG(ERROR) << "FaceFrame==>" << "CreateFaceFrame==>" << "创建表情";
}

void ShowFaceDlg(HWND target, int x, int y)
{
    // The picker is made on first use.
    CreateFaceFrame();
    CFaceFrame* frame = GetFaceFrame();
    if (!frame || !frame->GetHWND()) {
        LOG(ERROR) << "FaceFrame==>" << "ShowFaceDlg==>" << "显示表情失败";
        return;
    }
    LOG(ERROR) << "FaceFrame==>" << "ShowFaceDlg==>" << "显示表情成功";
    // Replaces the previous caller, so a pick goes to the window that asked last.
    frame->SetTarget(target);
    const RECT rc = frame->GetWindowRect();
    // Moves without resizing: for (500, 400) the corner lands at (348, 195).
    frame->MoveWindow(x - kLeftOfButton, y - kAboveButton, static_cast<int>(rc.right - rc.left),
                      static_cast<int>(rc.bottom - rc.top));
    frame->ShowWindow(true, true);
    // The picker needs the focus first, since losing it is what hides it when nothing is picked.
    SetForegroundWindow(frame->GetHWND());
}

void DeleteFaceFrame()
{
    CFaceFrame*& frame = Instance();
    if (!frame)
        return;
    LOG(ERROR) << "FaceFrame==>" << "DeleteFaceFrame==>" << "删除表情对象";
    // The window goes before the object that handles its messages.
    if (frame->GetHWND())
        win::DestroyWindow(frame->GetHWND());
    delete frame;
    frame = nullptr;
}

CFaceFrame* GetFaceFrame()
{
    return Instance();
}

} // namespace DuiLib
