/*
 * Runs Win32-style windows on top of Qt widgets: Qt events become window messages, and
 * handle-based calls become widget operations. Create makes the widget first and then the window,
 * whose procedure ties handle and object together through user data and a mutex-guarded map.
 * Procedure and widget both feed Dispatch, which catches exceptions around the virtual
 * HandleMessage. WindowImplBase passes a message through its hooks, the custom hook, the paint
 * manager and last the base class. On the way out WM_CLOSE destroys the window, and WM_NCDESTROY
 * drops map entry and widget, ends a modal loop and calls OnFinalMessage.
 */
#include "duilib/UIWindow.h"

#include "duilib/UIDropFiles.h"

#include "PathUtil.h"
#include "duilib/UIDlgBuilder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <glog/logging.h>
#include <map>
#include <mutex>

namespace DuiLib {

UINT VkFromQtKey(int key);  // UIEdit.cpp

namespace {
// Guards WindowMap. It is not recursive, so code holding it must not call FromHandle or
// GetHostWidget, which lock it themselves.
std::mutex g_windowsMutex;
// Live windows by handle: WM_NCCREATE adds the entry, FinalDestroy or the destructor removes it.
// Callers hold g_windowsMutex for as long as they use the map or an iterator into it.
std::map<HWND, CWindowWnd*>& WindowMap()
{
    static std::map<HWND, CWindowWnd*> m;
    return m;
}

LPARAM PointParam(const QPoint& p) { return static_cast<LPARAM>(MakeLParamPoint(p.x(), p.y())); }
} // namespace

// The top-level (or child) Qt widget of a window: paints the controls and
// turns Qt input into the window messages the windows handle.
class HostWidget : public QWidget {
public:
    // Mouse tracking makes Qt report moves with no button held, which WM_MOUSEMOVE handlers need
    // for hover effects.
    HostWidget(CWindowWnd* owner, QWidget* parent, Qt::WindowFlags flags)
        : QWidget(parent, flags)
        , m_owner(owner)
    {
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_InputMethodEnabled, true);
    }
    // An owner still set here means Qt is deleting the widget, for example along with its parent,
    // so the window has to go too. Code that drops the widget on purpose calls Detach first and so
    // skips this.
    ~HostWidget() override
    {
        if (m_owner)
            m_owner->HostGone(this);
    }
    void Detach() { m_owner = nullptr; }
    // Not owned. While it is null nothing is painted and no accelerators run; it is reset before
    // the widget is dropped, because the manager may die earlier.
    CPaintManagerUI* manager = nullptr;

protected:
    // Goes straight to Dispatch rather than through the window procedure. After Detach events are
    // answered with 0, so a widget waiting for deletion stays silent.
    LRESULT Send(UINT msg, WPARAM w, LPARAM l) { return m_owner ? m_owner->Dispatch(msg, w, l) : 0; }

    void paintEvent(QPaintEvent* e) override
    {
        if (!manager)
            return;
        QPainter p(this);
        // Changes apart (a list's rows and its scroll bar) are drawn each on
        // its own, not the rectangle around them all; many small ones as
        // that rectangle.
        const QRegion& region = e->region();
        // QRect::right() and bottom() are the last pixel inside, while RECT ends one past it: a
        // strip at x 0 of width 100 has right() 99 and is passed as 100. Without the + 1 the last
        // column and row would stay unpainted.
        if (region.rectCount() > 1 && region.rectCount() <= 4) {
            for (const QRect& r : region)
                manager->Paint(p, RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
            return;
        }
        QRect r = e->rect();
        manager->Paint(p, RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
    }
    void mouseMoveEvent(QMouseEvent* e) override { Send(WM_MOUSEMOVE, 0, PointParam(e->position().toPoint())); }
    void mousePressEvent(QMouseEvent* e) override
    {
        QPoint p = e->position().toPoint();
        if (e->button() == Qt::LeftButton) {
            // The window decides what lies under the pointer before it sees a press. A caption or
            // border hit is handed to the window system as a move or resize, and no WM_LBUTTONDOWN
            // is sent for it.
            LRESULT hit = Send(WM_NCHITTEST, 0, PointParam(p));
            if (hit == HTCAPTION && windowHandle() && isWindow()) {
                windowHandle()->startSystemMove();
                return;
            }
            if (hit >= HTLEFT && hit <= HTBOTTOMRIGHT && windowHandle() && isWindow()) {
                // Indexed by hit - HTLEFT, so the order must follow the hit codes from HTLEFT to
                // HTBOTTOMRIGHT. HTTOP, for example, is HTLEFT + 2 and picks Qt::TopEdge.
                static const Qt::Edges kEdges[] = {Qt::LeftEdge,
                                                   Qt::RightEdge,
                                                   Qt::TopEdge,
                                                   Qt::TopEdge | Qt::LeftEdge,
                                                   Qt::TopEdge | Qt::RightEdge,
                                                   Qt::BottomEdge,
                                                   Qt::BottomEdge | Qt::LeftEdge,
                                                   Qt::BottomEdge | Qt::RightEdge};
                windowHandle()->startSystemResize(kEdges[hit - HTLEFT]);
                return;
            }
            Send(WM_LBUTTONDOWN, 0, PointParam(p));
        } else if (e->button() == Qt::RightButton) {
            Send(WM_RBUTTONDOWN, 0, PointParam(p));
        }
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        QPoint p = e->position().toPoint();
        if (e->button() == Qt::LeftButton)
            Send(WM_LBUTTONUP, 0, PointParam(p));
        else if (e->button() == Qt::RightButton)
            Send(WM_RBUTTONUP, 0, PointParam(p));
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            Send(WM_LBUTTONDBLCLK, 0, PointParam(e->position().toPoint()));
    }
    void wheelEvent(QWheelEvent* e) override
    {
        int delta = e->angleDelta().y();
        // The delta sits in the high word as a signed 16-bit value. Going through uint16_t stops
        // sign extension: -120 becomes 0xFF88 and then 0xFF880000, with a clear low word.
        Send(WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16,
             PointParam(e->position().toPoint()));
    }
    // A leave event carries no position, so the current cursor position is mapped into the widget;
    // it may lie outside the widget's bounds.
    void leaveEvent(QEvent*) override { Send(WM_MOUSELEAVE, 0, PointParam(mapFromGlobal(QCursor::pos()))); }
    void keyPressEvent(QKeyEvent* e) override
    {
        UINT vk = VkFromQtKey(e->key());
        UINT msg = (e->modifiers() & Qt::AltModifier) ? WM_SYSKEYDOWN : WM_KEYDOWN;
        if (manager) {
            // The modifiers are stored before the accelerators run so that these can see them. A
            // key taken by an accelerator produces neither a key message nor a WM_CHAR.
            manager->SetKeyModifiers(e->modifiers());
            if (manager->RunAccelerators(msg, vk))
                return;
        }
        Send((e->modifiers() & Qt::AltModifier) ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 0);
        // Only the first UTF-16 unit of the text is sent. The key handler above may have destroyed
        // the window and detached this widget, hence the new look at m_owner.
        if (!e->text().isEmpty() && m_owner)
            Send(WM_CHAR, e->text().at(0).unicode(), 0);
    }
    void resizeEvent(QResizeEvent*) override
    {
        // The skin's "roundcorner" cuts the corners of top-level windows.
        SIZE round = manager ? manager->GetRoundCorner() : SIZE{};
        // The mask depends on the size, so it is rebuilt on each resize. Child widgets and skins
        // without a corner size are left unmasked.
        if (isWindow() && (round.cx > 0 || round.cy > 0))
            setMask(RoundCornerMask(size(), round));
        // Width and height travel packed like a point, width in the x half and height in the y
        // half.
        Send(WM_SIZE, 0, PointParam(QPoint(width(), height())));
    }
    void showEvent(QShowEvent*) override
    {
        Send(WM_SHOWWINDOW, 1, 0);
        if (manager)
            manager->NeedUpdate();
    }
    void hideEvent(QHideEvent*) override { Send(WM_SHOWWINDOW, 0, 0); }
    void changeEvent(QEvent* e) override
    {
        // Focus messages follow the activation of the whole window, not the keyboard focus of this
        // one widget.
        if (e->type() == QEvent::ActivationChange)
            Send(isActiveWindow() ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
        QWidget::changeEvent(e);
    }
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        // Only drags holding at least one local file are accepted; web links or plain text leave
        // the event unaccepted.
        if (!DropFilesOf(e->mimeData(), e->proposedAction()).files.empty())
            e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override
    {
        if (!DropFilesOf(e->mimeData(), e->proposedAction()).files.empty())
            e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override
    {
        const DropFiles drop = DropFilesOf(e->mimeData(), e->proposedAction());
        if (drop.files.empty())
            return;
        // The message carries the address of a local object, valid only until Send returns. A
        // handler that needs the files later must copy them.
        Send(win::WM_DROPFILES, reinterpret_cast<WPARAM>(&drop), 0);
        e->acceptProposedAction();
    }
    void closeEvent(QCloseEvent* e) override
    {
        // The window decides in its close handling whether it goes away.
        e->ignore();
        // Reaches WM_CLOSE by way of WM_SYSCOMMAND, so OnSysCommand and OnClose can both stop it.
        // Because the event was ignored first, Qt leaves the widget shown unless the handlers
        // destroy the window.
        Send(WM_SYSCOMMAND, win::SC_CLOSE, 0);
    }

private:
    CWindowWnd* m_owner;
};

struct CWindowWnd::Impl {
    // A QPointer turns null by itself when Qt deletes the widget, so it is tested before each use.
    QPointer<HostWidget> host;
    // Points at the loop on ShowModal's stack while that call runs, otherwise null.
    win::ModalLoop* modal = nullptr;
    CPaintManagerUI* manager = nullptr;
    // Set to false by the destructor. Functions that can outlive the object keep their own copy of
    // the pointer and test it before touching members again.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// One procedure for every window class of this layer: the object travels in
// the creation parameter and then lives in the window's user data.
LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<win::CREATESTRUCTW*>(l);
        auto* self = static_cast<CWindowWnd*>(cs->lpCreateParams);
        if (!self)
            return 0;
        // User data and m_hWnd are set before any later message is dispatched, so a WM_CREATE
        // handler can already use the handle and the map finds the object.
        win::SetWindowUserData(hwnd, reinterpret_cast<intptr_t>(self));
        self->m_hWnd = hwnd;
        std::lock_guard<std::mutex> lock(g_windowsMutex);
        WindowMap()[hwnd] = self;
        return 1;
    }
    auto* self = reinterpret_cast<CWindowWnd*>(win::GetWindowUserData(hwnd));
    // Reached before WM_NCCREATE has stored the object and after the destructor or WM_NCDESTROY
    // has cleared it.
    if (!self)
        return win::DefWindowProc(hwnd, msg, w, l);
    if (msg == WM_NCDESTROY) {
        // The handlers see the message while the object is still linked. FinalDestroy comes last
        // because it may delete self, so the result is kept in a local.
        LRESULT r = self->Dispatch(msg, w, l);
        win::SetWindowUserData(hwnd, 0);
        self->FinalDestroy(hwnd);
        return r;
    }
    return self->Dispatch(msg, w, l);
}

CWindowWnd* CWindowWnd::FromHandle(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    auto it = WindowMap().find(hwnd);
    return it == WindowMap().end() ? nullptr : it->second;
}

DropFiles DropFilesOf(const QMimeData* data, int dropAction)
{
    DropFiles drop;
    if (!data || !data->hasUrls())
        return drop;
    // Links that are not local files are skipped, so the list can be empty even though the data
    // has URLs. Callers take an empty list as nothing to drop.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            drop.files.push_back(url.toLocalFile().toStdWString());
    // Qt's copy, move and link actions have the values of the drop effects.
    drop.effect = static_cast<DWORD>(dropAction) & (Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    return drop;
}

bool DragAcceptFiles(HWND hwnd, bool accept)
{
    QWidget* host = GetHostWidget(hwnd);
    if (!host)
        return false;
    host->setAcceptDrops(accept);
    return true;
}

// Delivers the same message and payload as a real drop. The result says whether the message
// arrived, not whether a handler used the files.
bool SendDropFiles(HWND hwnd, const DropFiles& drop)
{
    bool delivered = false;
    win::SendMessage(hwnd, win::WM_DROPFILES, reinterpret_cast<WPARAM>(&drop), 0, &delivered);
    return delivered;
}

// Null for an unknown handle or a window without a widget. The lock covers only the lookup, not
// later use of the pointer.
QWidget* GetHostWidget(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    auto it = WindowMap().find(hwnd);
    return it == WindowMap().end() ? nullptr : it->second->GetWidget();
}

bool MoveWindow(HWND hwnd, int x, int y, int cx, int cy, bool)
{
    QWidget* w = GetHostWidget(hwnd);
    if (!w)
        return false;
    // Negative sizes are clamped to 0. Position is relative to the parent for a child and in
    // screen coordinates for a top-level window.
    w->setGeometry(x, y, std::max(0, cx), std::max(0, cy));
    return true;
}

bool ShowWindow(HWND hwnd, int cmdShow)
{
    QWidget* w = GetHostWidget(hwnd);
    if (!w)
        return false;
    // The result is the visibility before the call, as in Win32, so false does not mean failure:
    // showing a hidden window returns false.
    bool wasVisible = w->isVisible();
    switch (cmdShow) {
    case SW_HIDE: w->hide(); break;
    case SW_MINIMIZE: w->showMinimized(); break;
    case SW_MAXIMIZE: w->showMaximized(); break;
    case SW_RESTORE:
        // A minimised window comes back as it was (maximised included);
        // any other leaves the maximised state.
        if (w->windowState() & Qt::WindowMinimized) {
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
            w->show();
        } else {
            w->showNormal();
        }
        break;
    case SW_SHOWNOACTIVATE: {
        // The attribute is restored afterwards because windows created with WS_EX_NOACTIVATE carry
        // it permanently, while for others it must hold for this one show only.
        bool old = w->testAttribute(Qt::WA_ShowWithoutActivating);
        w->setAttribute(Qt::WA_ShowWithoutActivating, true);
        w->show();
        w->setAttribute(Qt::WA_ShowWithoutActivating, old);
        break;
    }
    default: w->show(); break;
    }
    return wasVisible;
}

bool IsWindowVisible(HWND hwnd)
{
    QWidget* w = GetHostWidget(hwnd);
    return w && w->isVisible();
}

bool IsIconic(HWND hwnd)
{
    QWidget* w = GetHostWidget(hwnd);
    return w && (w->windowState() & Qt::WindowMinimized);
}

bool GetWindowRect(HWND hwnd, RECT* rc)
{
    QWidget* w = GetHostWidget(hwnd);
    if (!w || !rc)
        return false;
    QPoint tl = w->mapToGlobal(QPoint(0, 0));
    *rc = RECT{tl.x(), tl.y(), tl.x() + w->width(), tl.y() + w->height()};
    return true;
}

bool GetClientRect(HWND hwnd, RECT* rc)
{
    QWidget* w = GetHostWidget(hwnd);
    if (!w || !rc)
        return false;
    *rc = RECT{0, 0, w->width(), w->height()};
    return true;
}

bool SetForegroundWindow(HWND hwnd)
{
    QWidget* w = GetHostWidget(hwnd);
    if (!w)
        return false;
    // A child widget cannot be activated on its own, so the call acts on the top-level window that
    // contains it.
    QWidget* top = w->window();
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        top->raise();
    top->activateWindow();
    return true;
}

HWND GetActiveWindow()
{
    const QWidget* active = QApplication::activeWindow();
    if (!active)
        return nullptr;
    // A reverse search through all windows, under the lock; GetWidget does not lock, so this
    // cannot deadlock. An active Qt window that does not belong to this layer gives null.
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    for (const auto& entry : WindowMap()) {
        if (entry.second->GetWidget() == active)
            return entry.first;
    }
    return nullptr;
}

bool GetCursorPos(POINT* pt)
{
    if (!pt)
        return false;
    QPoint p = QCursor::pos();
    *pt = POINT{p.x(), p.y()};
    return true;
}

bool ScreenToClient(HWND hwnd, POINT* pt)
{
    QWidget* w = GetHostWidget(hwnd);
    if (!w || !pt)
        return false;
    QPoint p = w->mapFromGlobal(QPoint(pt->x, pt->y));
    *pt = POINT{p.x(), p.y()};
    return true;
}

bool ClientToScreen(HWND hwnd, POINT* pt)
{
    QWidget* w = GetHostWidget(hwnd);
    if (!w || !pt)
        return false;
    QPoint p = w->mapToGlobal(QPoint(pt->x, pt->y));
    *pt = POINT{p.x(), p.y()};
    return true;
}

QRegion RoundCornerMask(const QSize& size, const SIZE& round)
{
    QPainterPath path;
    // round holds the full width and height of the corner ellipse, while Qt wants radii. Dividing
    // by 2.0 keeps odd values exact: 5 gives 2.5.
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), round.cx / 2.0, round.cy / 2.0);
    return QRegion(path.toFillPolygon().toPolygon());
}

CWindowWnd::CWindowWnd()
    : m_impl(new Impl)
{
}

// Clearing the alive flag first warns a Create or ShowModal still on the stack. With the user data
// cleared, the destroy messages go to the default procedure instead of a half-destroyed object, so
// FinalDestroy and OnFinalMessage do not run. The widget is therefore deleted here, detached first
// so that its destructor does not call HostGone.
CWindowWnd::~CWindowWnd()
{
    *m_impl->alive = false;
    if (m_hWnd) {
        {
            std::lock_guard<std::mutex> lock(g_windowsMutex);
            WindowMap().erase(m_hWnd);
        }
        // The object is going: the window must not call back into it.
        win::SetWindowUserData(m_hWnd, 0);
        win::DestroyWindow(m_hWnd);
    }
    if (m_impl->host) {
        m_impl->host->Detach();
        m_impl->host->manager = nullptr;
        delete m_impl->host.data();
    }
}

QWidget* CWindowWnd::GetWidget() const { return m_impl->host; }

// Kept in two places: the widget uses it for painting and keys, Dispatch uses the copy in m_impl
// for control timers. Pass null before the manager dies.
void CWindowWnd::SetHostPaintManager(CPaintManagerUI* manager)
{
    m_impl->manager = manager;
    if (m_impl->host)
        m_impl->host->manager = manager;
}

void CWindowWnd::HostGone(QWidget* host)
{
    // The widget went away under us (its Qt parent was deleted): the window
    // is destroyed with it.
    if (m_impl->host == host || !m_impl->host) {
        // Cleared before the window is destroyed, so that FinalDestroy does not hide or delete a
        // widget whose destructor is already running.
        m_impl->host = nullptr;
        DestroyWindow();
    }
}

HWND CWindowWnd::Create(HWND parent, const std::wstring& name, DWORD style, DWORD exStyle, int x, int y, int cx,
                        int cy)
{
    // A second call changes nothing and returns the existing handle.
    if (m_hWnd)
        return m_hWnd;
    m_hParent = parent;
    m_title = name;
    QWidget* parentHost = parent ? GetHostWidget(parent) : nullptr;
    Qt::WindowFlags flags;
    // WS_CHILD counts only when the parent has a widget; otherwise the window becomes a frameless
    // top-level one, still with any parent widget as its Qt parent.
    if ((style & WS_CHILD) && parentHost) {
        flags = Qt::Widget;
    } else {
        flags = Qt::Window | Qt::FramelessWindowHint;
        if (exStyle & WS_EX_TOOLWINDOW)
            flags |= Qt::Tool;
        if (exStyle & WS_EX_TOPMOST)
            flags |= Qt::WindowStaysOnTopHint;
    }
    auto* host = new HostWidget(this, parentHost, flags);
    if (exStyle & WS_EX_NOACTIVATE)
        host->setAttribute(Qt::WA_ShowWithoutActivating, true);
    host->setWindowTitle(QString::fromStdWString(name));
    // Width and height apply only together, and so do x and y: x = -1 with y = 50 leaves the
    // position to Qt.
    if (cx > 0 && cy > 0)
        host->resize(cx, cy);
    if (x >= 0 && y >= 0)
        host->move(x, y);
    // Stored before the window is created, so that WM_CREATE handlers already find the widget.
    m_impl->host = host;
    std::wstring cls = GetWindowClassName();
    // Every class of this layer shares one procedure; a name already taken by
    // an earlier window of ours is fine.
    win::RegisterClass(cls, &WindowProc);
    // Creation runs handlers that can end in OnFinalMessage, which may delete this object. The
    // copied flag tells whether members may still be used afterwards.
    auto alive = m_impl->alive;
    HWND h = win::CreateWindowEx(cls, name, parent, this);
    if (!h) {
        LOG(ERROR) << "[CWindowWnd::Create]==>window creation refused: " << WideToUtf8(cls);
        // If the object is alive and still holds the widget, no teardown has dropped it yet. If
        // FinalDestroy already ran, m_impl->host is null and nothing is left to do.
        if (*alive && m_impl->host) {
            host->Detach();
            host->manager = nullptr;
            m_impl->host = nullptr;
            host->deleteLater();
        }
        return nullptr;
    }
    if (style & WS_VISIBLE)
        ShowWindow(true, !(exStyle & WS_EX_NOACTIVATE));
    return m_hWnd;
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus)
{
    QWidget* host = m_impl->host;
    if (!host)
        return;
    host->setVisible(show);
    // The headless platform has no stacking order to change.
    if (show && takeFocus && host->isWindow() && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        host->raise();
        host->activateWindow();
    }
}

UINT CWindowWnd::ShowModal()
{
    QWidget* host = m_impl->host;
    if (!m_hWnd || !host)
        return 0;
    // OnFinalMessage may delete the object before Run returns, so the flag is copied now and
    // checked before m_impl is touched.
    auto alive = m_impl->alive;
    win::ModalLoop loop;
    m_impl->modal = &loop;
    // Qt applies a new modality only when a window is shown, so it is set while the window is
    // still hidden.
    if (host->isWindow() && !host->isVisible())
        host->setWindowModality(Qt::ApplicationModal);
    ShowWindow(true, true);
    // Blocks until FinalDestroy ends the loop with m_modalResult. Close(IDCANCEL) therefore makes
    // this call return IDCANCEL, while a close through SC_CLOSE returns 0.
    int code = loop.Run();
    if (*alive)
        m_impl->modal = nullptr;
    return static_cast<UINT>(code);
}

void CWindowWnd::Close(UINT ret)
{
    if (!m_hWnd)
        return;
    m_modalResult = ret;
    // Posted, not sent, so the calling handler finishes before the window is destroyed. The code
    // also travels in wParam, from which Dispatch sets the result again.
    win::PostMessage(m_hWnd, WM_CLOSE, ret, 0);
}

void CWindowWnd::CenterWindow()
{
    QWidget* host = m_impl->host;
    if (!host || !host->isWindow())
        return;
    QRect area;
    QWidget* owner = m_hParent ? GetHostWidget(m_hParent) : nullptr;
    if (owner)
        area = QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size());
    else if (QScreen* s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    else
        return;
    // QRect::center() rounds down from the last inner pixel: an area 1920 wide at x 0 has centre
    // 959, so a window 400 wide lands at x 759.
    host->move(area.center().x() - host->width() / 2, area.center().y() - host->height() / 2);
}

void CWindowWnd::ResizeClient(int cx, int cy)
{
    QWidget* host = m_impl->host;
    if (!host)
        return;
    // A negative value keeps that dimension, so one side can be changed alone.
    host->resize(cx < 0 ? host->width() : cx, cy < 0 ? host->height() : cy);
}

RECT CWindowWnd::GetWindowRect() const
{
    QWidget* host = m_impl->host;
    if (!host)
        return RECT{};
    QPoint tl = host->mapToGlobal(QPoint(0, 0));
    return RECT{tl.x(), tl.y(), tl.x() + host->width(), tl.y() + host->height()};
}

void CWindowWnd::MoveWindow(int x, int y, int cx, int cy)
{
    QWidget* host = m_impl->host;
    if (!host)
        return;
    host->setGeometry(x, y, cx, cy);
}

bool CWindowWnd::IsVisible() const { return m_impl->host && m_impl->host->isVisible(); }

LRESULT CWindowWnd::SendMessage(UINT msg, WPARAM w, LPARAM l) { return m_hWnd ? win::SendMessage(m_hWnd, msg, w, l) : 0; }

bool CWindowWnd::PostMessage(UINT msg, WPARAM w, LPARAM l) { return m_hWnd && win::PostMessage(m_hWnd, msg, w, l); }

LRESULT CWindowWnd::Dispatch(UINT msg, WPARAM w, LPARAM l)
{
    // Taken from every WM_CLOSE, whoever sent it, so the newest close request decides the modal
    // result.
    if (msg == WM_CLOSE)
        m_modalResult = static_cast<UINT>(w);
    // Control timers share the window's timers under ids of their own; the
    // window's handlers never see them.
    if (msg == WM_TIMER && m_impl->manager && m_impl->manager->DispatchControlTimer(w))
        return 0;
    // An exception must not unwind through Qt's event delivery or the window procedure. It is
    // logged and the message is answered with 0.
    try {
        return HandleMessage(msg, w, l);
    } catch (const std::exception& e) {
        LOG(ERROR) << "[CWindowWnd::Dispatch]==>message " << msg << " threw: " << e.what();
    } catch (...) {
        LOG(ERROR) << "[CWindowWnd::Dispatch]==>message " << msg << " threw";
    }
    return 0;
}

LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_CLOSE) {
        DestroyWindow();
        return 0;
    }
    if (msg == WM_SYSCOMMAND) {
        QWidget* host = m_impl->host;
        // Win32 reserves the low four bits of a system command, so they are masked off before
        // comparing: 0xF063 is treated as 0xF060.
        switch (w & 0xFFF0) {
        case win::SC_CLOSE:
            // Sent with wParam 0, which Dispatch records as the modal result. Derived classes get
            // the WM_CLOSE in their own HandleMessage and can refuse it.
            return SendMessage(WM_CLOSE, 0, 0);
        case win::SC_MINIMIZE:
            if (host)
                host->showMinimized();
            return 0;
        case win::SC_MAXIMIZE:
            if (host)
                host->showMaximized();
            return 0;
        case win::SC_RESTORE:
            if (host)
                host->showNormal();
            return 0;
        default:
            return 0;
        }
    }
    return m_hWnd ? win::DefWindowProc(m_hWnd, msg, w, l) : 0;
}

void CWindowWnd::DestroyWindow()
{
    if (m_hWnd)
        win::DestroyWindow(m_hWnd);
}

// The window is gone (WM_NCDESTROY): drop the widget, end a modal loop with
// the close code and tell the object last, which may delete itself.
void CWindowWnd::FinalDestroy(HWND h)
{
    {
        // The lock ends with this block. The steps below run code that may look up windows, which
        // would deadlock if it were still held.
        std::lock_guard<std::mutex> lock(g_windowsMutex);
        WindowMap().erase(h);
    }
    // With the handle cleared, later calls to Close, SendMessage or DestroyWindow on this object
    // do nothing.
    m_hWnd = nullptr;
    if (HostWidget* host = m_impl->host) {
        m_impl->host = nullptr;
        // Detached before hide(), so that the hide event does not send WM_SHOWWINDOW to an object
        // that is finishing.
        host->Detach();
        // The paint manager may go with the object before the widget does.
        host->manager = nullptr;
        host->hide();
        // Deletion is deferred because this can run inside one of the widget's own event handlers,
        // such as closeEvent.
        host->deleteLater();
    }
    // Must come before OnFinalMessage, after which m_impl may no longer exist.
    if (m_impl->modal)
        m_impl->modal->End(static_cast<int>(m_modalResult));
    OnFinalMessage(h);
}

// ---------------------------------------------------------------------------

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase()
{
    // BuildSkin registered this object in both roles; the manager must not keep pointers to it.
    m_PaintManager.RemoveNotifier(this);
    m_PaintManager.RemoveMessageFilter(this);
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = true;
    m_PaintManager.Init(m_hWnd);

    std::wstring folder = path::Slashes(GetSkinFolder());
    std::wstring dir;
    // An empty folder means the resource path and a leading slash an absolute path. Anything else
    // is appended to the instance path with no separator added, so that path has to end in one.
    if (folder.empty())
        dir = CPaintManagerUI::GetResourcePath();
    else if (folder[0] == L'/')
        dir = folder;
    else
        dir = CPaintManagerUI::GetInstancePath() + folder;
    m_PaintManager.SetSkinFolder(dir);

    // Returning -1 from WM_CREATE refuses the window, so Create returns null. A window that builds
    // its skin inside InitWindow skips this step and calls BuildSkin there.
    if (!BuildsSkinInInitWindow() && !BuildSkin())
        return -1;
    InitWindow();
    return 0;
}

bool WindowImplBase::BuildSkin()
{
    // Makes repeated calls harmless: once a root is attached, neither the tree nor the
    // registrations are made twice.
    if (m_PaintManager.GetRoot())
        return true;
    std::unique_ptr<CDialogBuilder> builder = TakeLoadedSkin();
    CControlUI* root = nullptr;
    // A skin loaded beforehand is used if it holds markup; otherwise a new builder reads the skin
    // file. On failure the error comes from whichever builder was used last.
    if (builder && builder->HasMarkup()) {
        root = builder->Create(this, &m_PaintManager);
    } else {
        builder = std::make_unique<CDialogBuilder>();
        root = builder->Create(GetSkinFile(), this, &m_PaintManager);
    }
    if (!root) {
        m_lastSkinError = builder->GetLastError();
        LOG(ERROR) << "[WindowImplBase::OnCreate]==>skin not loaded: " << WideToUtf8(GetSkinFile()) << " "
                   << WideToUtf8(m_lastSkinError);
        return false;
    }
    // Reached only with a valid root, so a failed build leaves this object unregistered.
    m_PaintManager.AttachDialog(root);
    m_PaintManager.AddNotifier(this);
    m_PaintManager.AddMessageFilter(this);
    return true;
}

LRESULT WindowImplBase::HandleMessage(UINT msg, WPARAM w, LPARAM l)
{
    LRESULT res = 0;
    // Starts as true, so a hook override that does not touch the flag consumes the message. To let
    // it travel on to the custom hook, the paint manager and the base class, a hook must set it to
    // false.
    bool handled = true;
    switch (msg) {
    case WM_CREATE: res = OnCreate(msg, w, l, handled); break;
    case WM_CLOSE: res = OnClose(msg, w, l, handled); break;
    case WM_DESTROY: res = OnDestroy(msg, w, l, handled); break;
    case WM_SIZE: res = OnSize(msg, w, l, handled); break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: res = OnKeyDown(msg, w, l, handled); break;
    case WM_KILLFOCUS: res = OnKillFocus(msg, w, l, handled); break;
    case WM_SETFOCUS: res = OnSetFocus(msg, w, l, handled); break;
    case WM_TIMER: res = OnTimer(msg, w, l, handled); break;
    case WM_MOUSEMOVE: res = OnMouseMove(msg, w, l, handled); break;
    case WM_LBUTTONDOWN: res = OnLButtonDown(msg, w, l, handled); break;
    case WM_MOUSEWHEEL: res = OnMouseWheel(msg, w, l, handled); break;
    case WM_SYSCOMMAND: res = OnSysCommand(msg, w, l, handled); break;
    case WM_NCHITTEST: res = OnNcHitTest(msg, w, l, handled); break;
    default: handled = false; break;
    }
    if (handled)
        return res;
    res = HandleCustomMessage(msg, w, l, handled);
    if (handled)
        return res;
    if (m_PaintManager.MessageHandler(msg, w, l, res))
        return res;
    return CWindowWnd::HandleMessage(msg, w, l);
}

// Sees messages without a hook of their own and those whose hook left them unhandled. The base
// version declines, as do most of the hooks below, so overriding one is enough to intercept its
// message.
LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    // Timers are removed while the window handle still exists; the message then continues as
    // unhandled.
    m_PaintManager.RemoveAllTimers();
    return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnKillFocus(UINT, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnSetFocus(UINT, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnTimer(UINT, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnMouseMove(UINT, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnLButtonDown(UINT, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnMouseWheel(UINT, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM l, bool& bHandled)
{
    bHandled = true;
    QWidget* host = GetWidget();
    // Child windows and maximised ones have no resize borders and no draggable caption here, so
    // the whole area counts as client.
    if (!host || !host->isWindow() || host->isMaximized())
        return HTCLIENT;
    // The point is relative to the widget, as HostWidget sends it, not in screen coordinates as in
    // Win32.
    POINT pt{GetXLParam(l), GetYLParam(l)};
    RECT client{0, 0, host->width(), host->height()};
    RECT box = m_PaintManager.GetSizeBox();
    // The size box holds border widths. With 4 on each side and a window 800 wide, x 0 to 3 is
    // left and x 796 to 799 is right.
    bool left = pt.x < client.left + box.left, right = pt.x >= client.right - box.right;
    bool top = pt.y < client.top + box.top, bottom = pt.y >= client.bottom - box.bottom;
    // Corners come before sides, because a corner point sets two flags and a side test would
    // otherwise win.
    if (top && left)
        return HTTOPLEFT;
    if (top && right)
        return HTTOPRIGHT;
    if (bottom && left)
        return HTBOTTOMLEFT;
    if (bottom && right)
        return HTBOTTOMRIGHT;
    if (left)
        return HTLEFT;
    if (right)
        return HTRIGHT;
    if (top)
        return HTTOP;
    if (bottom)
        return HTBOTTOM;
    RECT cap = m_PaintManager.GetCaptionRect();
    // In the caption rectangle left and right are margins from the window edges, while top and
    // bottom are y positions. With {0, 0, 100, 32} and a width of 800, the caption covers x 0 to
    // 699 and y 0 to 31.
    if (pt.x >= client.left + cap.left && pt.x < client.right - cap.right && pt.y >= cap.top &&
        pt.y < cap.bottom) {
        CControlUI* c = m_PaintManager.FindControl(pt);
        // Controls the user works with stay clickable inside the caption.
        static const wchar_t* const kInteractive[] = {L"Button", L"Edit", L"RichEdit", L"Slider", L"Text",
                                                      L"ListItem", L"DateTime", L"HotKey", L"Combo",
                                                      L"ScrollBar", L"ChildWindow", L"TreeElement"};
        if (c && c->GetControlFlags() != 0)
            return HTCLIENT;
        // Parents are checked too, so a plain control nested in a button or list item does not
        // turn that spot into a drag area.
        for (const wchar_t* iface : kInteractive)
            if (c && (c->GetInterface(iface) || c->FindParentByInterface(iface)))
                return HTCLIENT;
        return HTCAPTION;
    }
    return HTCLIENT;
}

// The message filter that BuildSkin registers with the paint manager. For messages other than
// Enter and Escape it leaves bHandled as the caller set it.
LRESULT WindowImplBase::MessageHandler(UINT msg, WPARAM w, LPARAM, bool& bHandled)
{
    if (msg == WM_KEYDOWN && (w == VK_RETURN || w == VK_ESCAPE)) {
        LRESULT r = ResponseDefaultKeyEvent(w);
        bHandled = r != 0;
        return r;
    }
    return 0;
}

// Escape closes the window as a cancel; Enter is left to the controls.
LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM w)
{
    if (w == VK_ESCAPE) {
        Close(IDCANCEL);
        return 1;
    }
    return 0;
}

bool CNotifyPump::NotifyPump(TNotifyUI& msg)
{
    // The first matching entry wins and the rest are not tried, so binding order matters: an entry
    // with an empty name, which matches any sender, hides later ones of the same type.
    for (const Entry& e : m_entries) {
        if (e.type != msg.sType)
            continue;
        if (!e.name.empty() && (!msg.pSender || msg.pSender->GetName() != e.name))
            continue;
        e.handler(msg);
        return true;
    }
    return false;
}

void CNotifyPump::BindNotify(const std::wstring& type, const std::wstring& controlName, Handler handler)
{
    m_entries.push_back(Entry{type, controlName, std::move(handler)});
}

void WindowImplBase::Notify(TNotifyUI& msg)
{
    // A bound handler replaces the default click handling: binding a click on closebtn means
    // OnClick no longer closes the window.
    if (NotifyPump(msg))
        return;
    if (msg.sType == DUI_MSGTYPE_CLICK)
        OnClick(msg);
}

void WindowImplBase::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender)
        return;
    // The caption buttons go through the system commands so windows can
    // intercept them in OnSysCommand.
    std::wstring name = msg.pSender->GetName();
    // This button posts WM_CLOSE with IDCANCEL directly and does not pass OnSysCommand, so a modal
    // window returns IDCANCEL; OnClose can still intercept it.
    if (name == L"closebtn")
        Close(IDCANCEL);
    else if (name == L"minbtn")
        SendMessage(WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
    else if (name == L"maxbtn")
        SendMessage(WM_SYSCOMMAND, win::SC_MAXIMIZE, 0);
    else if (name == L"restorebtn")
        SendMessage(WM_SYSCOMMAND, win::SC_RESTORE, 0);
}

} // namespace DuiLib
