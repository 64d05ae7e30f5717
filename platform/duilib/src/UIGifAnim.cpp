#include "duilib/UICommonControls.h"

#include "duilib/UIManager.h"
#include "duilib/UIRender.h"
#include "duilib/UIWindow.h"

#include <QMovie>
#include <QPainter>
#include <QWidget>

namespace DuiLib {

CGifAnimUI::CGifAnimUI() = default;

CGifAnimUI::~CGifAnimUI() { CGifAnimUI::ReleaseNative(); }

LPCTSTR CGifAnimUI::GetClass() const { return L"GifAnimUI"; }

void* CGifAnimUI::GetInterface(const std::wstring& name)
{
    if (name == L"GifAnim")
        return this;
    return CControlUI::GetInterface(name);
}

void CGifAnimUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    const std::wstring_view name = pName;
    if (name == L"bkimage") {
        ReleaseNative();
        m_sBkImage = pValue;
        if (m_pManager && m_bAutoSize)
            LoadMovie();
    } else if (name == L"autoplay") {
        m_bAutoPlay = ParseBool(pValue);
    } else if (name == L"autosize") {
        m_bAutoSize = ParseBool(pValue);
    } else {
        CControlUI::SetAttribute(pName, pValue);
    }
}

// The movie is a QObject of the user-interface thread, so it is only made
// once the control is attached; and only when something needs it (its first
// paint, playing, its frame count, a size taken from the picture): skins
// carry animations that stay hidden for a long time, and opening one loads
// the picture plugin and decodes the first frame.
bool CGifAnimUI::LoadMovie()
{
    if (m_movie)
        return true;
    if (!m_pManager || m_sBkImage.empty())
        return false;
    TDrawInfo info;
    CRenderEngine::ParseImageString(m_sBkImage, &info);
    std::wstring path = CRenderEngine::ResolveImagePath(info.file, m_pManager);
    if (path.empty())
        return false;
    m_movie.reset(new QMovie(QString::fromStdWString(path)));
    if (!m_movie->isValid()) {
        m_movie.reset();
        return false;
    }
    QObject::connect(m_movie.get(), &QMovie::frameChanged, [this](int) { Invalidate(); });
    m_movie->jumpToFrame(0);
    if (m_bAutoSize) {
        QSize s = m_movie->currentImage().size();
        SetFixedWidth(s.width());
        SetFixedHeight(s.height());
    }
    if ((m_bAutoPlay || m_bWantPlay) && IsVisible())
        m_movie->start();
    return true;
}

void CGifAnimUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    if (manager != m_pManager)
        ReleaseNative();
    CControlUI::SetManager(manager, parent, init);
    if (m_pManager && m_bAutoSize)
        LoadMovie();
}

void CGifAnimUI::ReleaseNative() { m_movie.reset(); }

void CGifAnimUI::SetVisible(bool visible)
{
    CControlUI::SetVisible(visible);
    FollowVisibility();
}

void CGifAnimUI::SetInternVisible(bool visible)
{
    CControlUI::SetInternVisible(visible);
    FollowVisibility();
}

// A running movie wakes the user-interface thread at every frame: it runs
// only while the control can be seen, also when what hides it is a parent or
// a page of a tab layout (a loading animation left on a hidden page would
// otherwise run for as long as its window lives).
void CGifAnimUI::FollowVisibility()
{
    if (!m_movie)
        return;
    if (!IsVisible())
        m_movie->stop();
    else if (m_bAutoPlay || m_bWantPlay)
        m_movie->start();
}

void CGifAnimUI::PlayGif()
{
    m_bWantPlay = true;
    if (LoadMovie()) {
        if (m_movie->state() == QMovie::Paused)
            m_movie->setPaused(false);
        else if (m_movie->state() == QMovie::NotRunning)
            m_movie->start();
    }
}

void CGifAnimUI::PauseGif()
{
    if (m_movie && m_movie->state() == QMovie::Running)
        m_movie->setPaused(true);
}

void CGifAnimUI::StopGif()
{
    m_bWantPlay = false;
    if (m_movie) {
        m_movie->stop();
        m_movie->jumpToFrame(0);
    }
}

bool CGifAnimUI::IsPlaying() const { return m_movie && m_movie->state() == QMovie::Running; }

int CGifAnimUI::GetFrameCount()
{
    LoadMovie();
    return m_movie ? m_movie->frameCount() : 0;
}

void CGifAnimUI::PaintBkImage(HDC hDC)
{
    if (!LoadMovie()) {
        CControlUI::PaintBkImage(hDC);
        return;
    }
    QImage frame = m_movie->currentImage();
    if (frame.isNull())
        return;
    QRect target(m_rcItem.left, m_rcItem.top, m_rcItem.right - m_rcItem.left, m_rcItem.bottom - m_rcItem.top);
    hDC->drawImage(target, frame);
}

// ---------------------------------------------------------------------------

CChildWindowUI::~CChildWindowUI() { CChildWindowUI::ReleaseNative(); }

LPCTSTR CChildWindowUI::GetClass() const { return L"ChildWindowUI"; }

void* CChildWindowUI::GetInterface(const std::wstring& name)
{
    if (name == L"ChildWindow")
        return this;
    return CControlUI::GetInterface(name);
}

void CChildWindowUI::SetChildWindow(QWidget* widget)
{
    if (m_pChild == widget)
        return;
    if (m_pChild) {
        m_pChild->hide();
        m_pChild->setParent(nullptr);
    }
    m_pChild = widget;
    Sync();
}

void CChildWindowUI::SetChildWindow(HWND hwnd)
{
    SetChildWindow(hwnd ? GetHostWidget(hwnd) : nullptr);
}

void CChildWindowUI::Sync()
{
    if (!m_pChild)
        return;
    QWidget* host = m_pManager ? m_pManager->GetHostWidget() : nullptr;
    if (host && m_pChild->parentWidget() != host) {
        m_pChild->setParent(host, Qt::Widget);
    }
    m_pChild->setGeometry(m_rcItem.left, m_rcItem.top, m_rcItem.right - m_rcItem.left, m_rcItem.bottom - m_rcItem.top);
    m_pChild->setVisible(host && IsVisible());
}

void CChildWindowUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    CControlUI::SetPos(rc, bNeedInvalidate);
    Sync();
}

void CChildWindowUI::SetVisible(bool visible)
{
    CControlUI::SetVisible(visible);
    Sync();
}

void CChildWindowUI::SetInternVisible(bool visible)
{
    CControlUI::SetInternVisible(visible);
    Sync();
}

void CChildWindowUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    CControlUI::SetManager(manager, parent, init);
    Sync();
}

void CChildWindowUI::ReleaseNative()
{
    // The hosted window belongs to its own owner: only hand it back.
    if (m_pChild) {
        m_pChild->hide();
        m_pChild->setParent(nullptr);
        m_pChild = nullptr;
    }
}

} // namespace DuiLib
