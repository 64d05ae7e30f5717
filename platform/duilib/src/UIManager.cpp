/*
 * Connects a tree of controls to its host widget: window messages become control events, and
 * requests from controls become layouts, paints and notifications. A message first passes the
 * filters, then a pending layout is settled, and then the target is found by point, capture or
 * focus. Pointers to controls are kept for focus, hover, press, names, groups and timers, and
 * ControlGone must clear them before a control dies. Work put off to the event loop carries a weak
 * reference to m_alive, since the manager may be destroyed before it runs. Repaints can be
 * gathered for a frame or a hold.
 */
#include "duilib/UIManager.h"

#include "PathUtil.h"
#include "duilib/UIRender.h"
#include "duilib/UIWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <win/Clock.h>
#include <win/MessageLoop.h>
#include <win/MessageWindow.h>
#include <win/Shell.h>
#include <QWidget>
#include <algorithm>

namespace DuiLib {

// Shared by the managers of the program. An empty path means not set; a path that is set ends in a
// slash, so names can be appended directly.
std::wstring CPaintManagerUI::s_instancePath;
std::wstring CPaintManagerUI::s_resourcePath;
std::wstring CPaintManagerUI::s_defaultFamily = L"微软雅黑";

// A control's timer is a window timer of the control's window under an id of
// our own range, so it runs on the window's time source like any other.
struct CPaintManagerUI::TimerInfo {
    CControlUI* control = nullptr;
    // Distinguishes the timers of one control; windowId is the one the window sees and is not
    // shared between controls or managers.
    UINT id = 0;
    UINT_PTR windowId = 0;
};

namespace {
std::wstring WithSlash(const std::wstring& dir)
{
    std::wstring p = path::Slashes(dir);
    if (!p.empty() && p.back() != L'/')
        p += L'/';
    return p;
}

// The milliseconds are cut to 32 bits, so the value wraps after about 49.7 days. Compare two
// stamps by their difference, not by size.
DWORD Now() { return static_cast<DWORD>(QDateTime::currentMSecsSinceEpoch()); }

TEventUI NewEvent(int type, CControlUI* sender)
{
    TEventUI ev;
    ev.Type = type;
    ev.pSender = sender;
    ev.dwTimestamp = Now();
    return ev;
}

UINT KeyState(Qt::KeyboardModifiers m)
{
    UINT s = 0;
    if (m & Qt::ShiftModifier)
        s |= HOTKEYF_SHIFT;
    if (m & Qt::ControlModifier)
        s |= HOTKEYF_CONTROL;
    if (m & Qt::AltModifier)
        s |= HOTKEYF_ALT;
    return s;
}

// The notifier, filter and accelerator lists hold each entry once; adding
// twice, adding nothing or removing what is not there reports false.
template <typename T>
bool AddOnce(std::vector<T*>& v, T* p)
{
    if (!p || std::find(v.begin(), v.end(), p) != v.end())
        return false;
    v.push_back(p);
    return true;
}

template <typename T>
bool RemoveOnce(std::vector<T*>& v, T* p)
{
    auto it = std::find(v.begin(), v.end(), p);
    if (it == v.end())
        return false;
    v.erase(it);
    return true;
}
} // namespace

CPaintManagerUI::CPaintManagerUI()
    : m_alive(std::make_shared<bool>(true))
{
    m_defaultFont.family = s_defaultFamily;
    m_defaultFont.size = 12;
}

CPaintManagerUI::~CPaintManagerUI()
{
    *m_alive = false;
    // The flag was lowered first, so calls still queued do nothing even while this destructor
    // runs. Timers stop before the controls go, as their entries point to controls.
    RemoveAllTimers();
    for (CControlUI* c : m_delayedCleanup)
        delete c;
    m_delayedCleanup.clear();
    CControlUI* root = m_pRoot;
    // Cleared before the delete, so a lookup made while the tree is torn down finds no root
    // instead of a half-destroyed one.
    m_pRoot = nullptr;
    delete root;
}

void CPaintManagerUI::SetInstance(const std::wstring& instancePath)
{
    s_instancePath = WithSlash(instancePath);
    // A resource path set earlier stays; otherwise it follows the instance path.
    if (s_resourcePath.empty())
        s_resourcePath = s_instancePath + L"Res/";
}

// Without SetInstance the program's own folder is the instance path.
std::wstring CPaintManagerUI::GetInstancePath()
{
    if (s_instancePath.empty())
        SetInstance(win::GetProgramDir());
    return s_instancePath;
}

void CPaintManagerUI::SetResourcePath(const std::wstring& path) { s_resourcePath = WithSlash(path); }

std::wstring CPaintManagerUI::GetResourcePath()
{
    // Called for its effect: with no instance path yet it runs SetInstance, which fills the
    // resource path as well.
    if (s_resourcePath.empty())
        GetInstancePath();
    return s_resourcePath;
}

void CPaintManagerUI::MessageLoop() { win::RunMessageLoop(); }

void CPaintManagerUI::Term() { RemoveAllImages(); }

void CPaintManagerUI::Init(QWidget* host, HWND hwnd)
{
    m_host = host;
    m_hWnd = hwnd;
    // Without tracking, Qt reports moves only while a button is down, and hovering needs the
    // others too.
    if (m_host)
        m_host->setMouseTracking(true);
}

// Besides the host, this stores the window procedure through which OfferNativeKey later sends
// keys.
void CPaintManagerUI::Init(HWND hwnd)
{
    Init(DuiLib::GetHostWidget(hwnd), hwnd);
    if (CWindowWnd* wnd = CWindowWnd::FromHandle(hwnd))
        wnd->SetHostPaintManager(this);
    // Same thread: a direct call into the window's procedure.
    SetWindowProc([hwnd](UINT m, WPARAM w, LPARAM l) { return win::SendMessage(hwnd, m, w, l); });
}

// The old root may be running one of its own handlers at this moment, so it goes to delayed
// cleanup. Clearing the last layout rectangle makes the next layout repaint the whole window, and
// m_bFirstLayout lets the window-init notification go out again for the new root.
bool CPaintManagerUI::AttachDialog(CControlUI* root)
{
    if (!root)
        return false;
    if (m_pRoot && m_pRoot != root)
        AddDelayedCleanup(m_pRoot);
    m_pRoot = root;
    m_bFirstLayout = true;
    m_rcLastLayout = RECT{};
    InitControls(root, nullptr);
    NeedUpdate();
    return true;
}

bool CPaintManagerUI::InitControls(CControlUI* control, CControlUI* parent)
{
    if (!control)
        return false;
    control->SetManager(this, parent ? parent : control->GetParent(), true);
    return true;
}

void CPaintManagerUI::ReapObjects(CControlUI* control) { ControlGone(control); }

void CPaintManagerUI::AddDelayedCleanup(CControlUI* control)
{
    if (!control)
        return;
    // Detach the whole sub-tree now: nothing in it may be found, focused or
    // timed any more, even though deleting waits for the current event.
    control->ReleaseNative();
    control->SetManager(nullptr, nullptr, false);
    ControlGone(control);
    m_delayedCleanup.push_back(control);
    // Without a host there is no object to post the call to, so the delete happens at once.
    if (!m_host) {
        delete control;
        m_delayedCleanup.pop_back();
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    QMetaObject::invokeMethod(
        m_host,
        [this, alive]() {
            if (alive.expired() || !*alive.lock())
                return;
            // Taking the list over first keeps the loop stable if a deletion queues more controls.
            // When several calls are queued, the first frees what is there and a later one may
            // find the list empty.
            std::vector<CControlUI*> doomed;
            doomed.swap(m_delayedCleanup);
            for (CControlUI* c : doomed) {
                // Detach first so the control no longer reports to this window.
                c->SetManager(nullptr, nullptr, false);
                delete c;
            }
        },
        Qt::QueuedConnection);
}

// Forgets the control wherever the manager keeps a pointer to it, without deleting it or sending
// events. A new member that points to controls needs its line here too, or a later event could
// reach freed memory. The name entry goes only if it refers to this control, as another one may
// bear the same name.
void CPaintManagerUI::ControlGone(CControlUI* control)
{
    // Renames drop their old entry, so a control is only found under its
    // current name.
    auto named = m_names.find(control->GetName());
    if (named != m_names.end() && named->second == control)
        m_names.erase(named);
    if (m_pFocus == control)
        m_pFocus = nullptr;
    if (m_pEventHover == control)
        m_pEventHover = nullptr;
    if (m_pEventClick == control)
        m_pEventClick = nullptr;
    if (m_pCapture == control)
        m_pCapture = nullptr;
    if (m_nativeKeyOwner == control)
        m_nativeKeyOwner = nullptr;
    for (auto& g : m_optionGroups) {
        auto& v = g.second;
        v.erase(std::remove(v.begin(), v.end(), control), v.end());
    }
    KillTimer(control);
    if (m_pRoot == control)
        m_pRoot = nullptr;
}

// Search callback: returning the control ends the walk, null lets it go on.
CControlUI* CPaintManagerUI::FindByName(CControlUI* c, void* data)
{
    return c->GetName() == *static_cast<const std::wstring*>(data) ? c : nullptr;
}

CControlUI* CPaintManagerUI::FindByPoint(CControlUI* c, void* data)
{
    return PtInRect(c->GetPos(), *static_cast<POINT*>(data)) ? c : nullptr;
}

// Uses a cached control only while it still bears the name. A miss walks the tree and stores what
// it finds, hence the const_cast in a const method. A name that is not found is not stored, so a
// control added later under it can be found.
CControlUI* CPaintManagerUI::FindControl(const std::wstring& name) const
{
    if (!m_pRoot || name.empty())
        return nullptr;
    auto it = m_names.find(name);
    if (it != m_names.end() && it->second->GetName() == name)
        return it->second;
    std::wstring key = name;
    CControlUI* found = m_pRoot->FindControl(FindByName, &key, UIFIND_ALL);
    if (found)
        const_cast<CPaintManagerUI*>(this)->m_names[name] = found;
    return found;
}

// Top first, so where controls overlap the upper one gets the mouse; hidden controls and those
// outside hit testing are passed over.
CControlUI* CPaintManagerUI::FindControl(POINT pt) const
{
    if (!m_pRoot)
        return nullptr;
    return m_pRoot->FindControl(FindByPoint, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

// The parent travels with the name so that the callback can skip it, in case it bears the same
// name as the child looked for.
CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, const std::wstring& name) const
{
    if (!parent)
        return nullptr;
    struct Ctx {
        const std::wstring* name;
        CControlUI* parent;
    } ctx{&name, parent};
    return parent->FindControl(
        [](CControlUI* c, void* d) -> CControlUI* {
            auto* x = static_cast<Ctx*>(d);
            return (c != x->parent && c->GetName() == *x->name) ? c : nullptr;
        },
        &ctx, UIFIND_ALL);
}

CControlUI* CPaintManagerUI::FindSubControlByClass(CControlUI* parent, const std::wstring& cls, int index) const
{
    if (!parent)
        return nullptr;
    struct Ctx {
        const std::wstring* cls;
        int index;
    } ctx{&cls, index};
    return parent->FindControl(
        [](CControlUI* c, void* d) -> CControlUI* {
            auto* x = static_cast<Ctx*>(d);
            if (*x->cls != c->GetClass())
                return nullptr;
            // Counts the matches down: for index 2 the first match sees 2, the second 1, and the
            // third sees 0 and is returned.
            return x->index-- == 0 ? c : nullptr;
        },
        &ctx, UIFIND_ALL);
}

// Takes the old name, under which the cache may still hold the control. The new name enters the
// cache at the next lookup.
void CPaintManagerUI::RenameControl(CControlUI* control, const std::wstring& oldName)
{
    auto it = m_names.find(oldName);
    if (it != m_names.end() && it->second == control)
        m_names.erase(it);
}

// Compares addresses and does not look into the control passed, so the question may be asked about
// a pointer whose control is already deleted. The walk covers the tree, so its cost grows with the
// number of controls.
bool CPaintManagerUI::IsControlAlive(CControlUI* control) const
{
    if (!control || !m_pRoot)
        return false;
    return m_pRoot->FindControl([](CControlUI* c, void* d) -> CControlUI* { return c == d ? c : nullptr; },
                                control, UIFIND_ALL) != nullptr;
}

bool CPaintManagerUI::AddOptionGroup(const std::wstring& group, CControlUI* control)
{
    auto& v = m_optionGroups[group];
    if (std::find(v.begin(), v.end(), control) != v.end())
        return false;
    v.push_back(control);
    return true;
}

// The pointer leads into the map. It becomes invalid once RemoveOptionGroup takes out the last
// member, because that erases the group.
std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(const std::wstring& group)
{
    auto it = m_optionGroups.find(group);
    return it == m_optionGroups.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveOptionGroup(const std::wstring& group, CControlUI* control)
{
    auto it = m_optionGroups.find(group);
    if (it == m_optionGroups.end())
        return;
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), control), v.end());
    if (v.empty())
        m_optionGroups.erase(it);
}

void CPaintManagerUI::SendNotify(CControlUI* control, const std::wstring& type, WPARAM w, LPARAM l, bool bAsync)
{
    TNotifyUI msg;
    msg.pSender = control;
    msg.sType = type;
    msg.wParam = w;
    msg.lParam = l;
    SendNotify(msg, bAsync);
}

// Stamps the message and calls the notifiers, or queues a copy. A queued message comes through
// here again on delivery, so its mouse position and time are those of the delivery.
void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool bAsync)
{
    msg.ptMouse = m_ptLastMouse;
    msg.dwTimestamp = Now();
    if (bAsync) {
        m_asyncNotify.push_back(msg);
        // One queued call serves the messages that gather until it runs.
        if (m_host && !m_bAsyncScheduled) {
            m_bAsyncScheduled = true;
            std::weak_ptr<bool> alive = m_alive;
            QMetaObject::invokeMethod(
                m_host,
                [this, alive]() {
                    auto a = alive.lock();
                    if (!a || !*a)
                        return;
                    FlushAsyncNotify();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    // A notifier may remove itself (or close the window) while notified.
    std::weak_ptr<bool> alive = m_alive;
    // The copy keeps the loop valid while a handler changes the list. The test against the real
    // list skips a notifier removed meanwhile, which may already be gone; one added during the
    // loop does not get this message.
    std::vector<INotifyUI*> notifiers = m_notifiers;
    for (INotifyUI* n : notifiers) {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        if (std::find(m_notifiers.begin(), m_notifiers.end(), n) == m_notifiers.end())
            continue;
        n->Notify(msg);
    }
}

void CPaintManagerUI::FlushAsyncNotify()
{
    // Reset before delivering, and the queue is swapped out, so a notification posted by a handler
    // schedules a new flush instead of lengthening this one.
    m_bAsyncScheduled = false;
    std::vector<TNotifyUI> pending;
    pending.swap(m_asyncNotify);
    std::weak_ptr<bool> alive = m_alive;
    for (TNotifyUI& msg : pending) {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        // The sender may have been removed since the notification was queued.
        if (msg.pSender && !IsControlAlive(msg.pSender))
            continue;
        SendNotify(msg, false);
    }
}

bool CPaintManagerUI::AddNotifier(INotifyUI* notifier)
{
    return AddOnce(m_notifiers, notifier);
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier)
{
    return RemoveOnce(m_notifiers, notifier);
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter)
{
    return AddOnce(m_filters, filter);
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter)
{
    return RemoveOnce(m_filters, filter);
}

bool CPaintManagerUI::AddTranslateAccelerator(ITranslateAccelerator* accelerator)
{
    return AddOnce(m_accelerators, accelerator);
}

bool CPaintManagerUI::RemoveTranslateAccelerator(ITranslateAccelerator* accelerator)
{
    return RemoveOnce(m_accelerators, accelerator);
}

// The first filter that handles the message decides the result, and later ones do not see it. The
// copy keeps the loop valid when a filter changes the list.
LRESULT CPaintManagerUI::RunMessageFilters(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    bHandled = false;
    std::vector<IMessageFilterUI*> filters = m_filters;
    for (IMessageFilterUI* f : filters) {
        LRESULT r = f->MessageHandler(msg, w, l, bHandled);
        if (bHandled)
            return r;
    }
    return 0;
}

bool CPaintManagerUI::RunAccelerators(UINT msg, UINT vk)
{
    MSG m;
    m.hwnd = m_hWnd;
    m.message = msg;
    m.wParam = vk;
    std::vector<ITranslateAccelerator*> accs = m_accelerators;
    for (ITranslateAccelerator* a : accs)
        if (a->TranslateAccelerator(&m))
            return true;
    return false;
}

// Lets the application take a key that a native editor received; true means the editor should
// leave it alone. Accelerators go first, then the key runs through the window procedure with the
// owner marked. If it gets as far as the key case in MessageHandler, m_nativeKeyPassed is set and
// the result is false. If a filter or the window handles it before that, the flag stays false and
// the result is true.
bool CPaintManagerUI::OfferNativeKey(CControlUI* owner, UINT msg, UINT vk)
{
    if (RunAccelerators(msg, vk))
        return true;
    std::weak_ptr<bool> alive = m_alive;
    m_nativeKeyOwner = owner;
    m_nativeKeyPassed = false;
    if (m_windowProc) {
        m_windowProc(msg, vk, 0);
    } else {
        LRESULT r = 0;
        MessageHandler(msg, vk, 0, r);
    }
    // The handler may have destroyed this manager; then no member may be touched, and the key
    // counts as taken.
    auto a = alive.lock();
    if (!a || !*a)
        return true;
    bool passed = m_nativeKeyPassed;
    m_nativeKeyOwner = nullptr;
    m_nativeKeyPassed = false;
    return !passed;
}

// The old control loses the focus before the new one gets it, and m_pFocus is null in between. A
// hidden or disabled control, or one of another window, is not focused, and the old one does not
// get the focus back. When a child widget of the host has Qt's focus and the new control is no
// editor, the host takes it, since keys for such controls arrive through the host.
void CPaintManagerUI::SetFocus(CControlUI* control)
{
    if (control == m_pFocus)
        return;
    CControlUI* old = m_pFocus;
    m_pFocus = nullptr;
    if (old) {
        TEventUI ev = NewEvent(UIEVENT_KILLFOCUS, control);
        DispatchEvent(old, ev);
        SendNotify(old, DUI_MSGTYPE_KILLFOCUS);
    }
    if (control && control->GetManager() == this && control->IsVisible() && control->IsEnabled()) {
        m_pFocus = control;
        TEventUI ev = NewEvent(UIEVENT_SETFOCUS, control);
        DispatchEvent(control, ev);
        SendNotify(control, DUI_MSGTYPE_SETFOCUS);
        // Controls without a native editor take keys through the host.
        if (m_host && m_pFocus == control && QApplication::focusWidget() &&
            QApplication::focusWidget()->parentWidget() == m_host &&
            !(control->GetInterface(L"Edit") || control->GetInterface(L"RichEdit")))
            m_host->setFocus(Qt::OtherFocusReason);
    }
}

void CPaintManagerUI::SetFocusNeeded(CControlUI* control) { SetFocus(control); }

// Setting a timer again under the same control and id restarts it. Each start takes a new window
// id, so a tick of the old timer still on its way matches no entry and is not delivered.
bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapse)
{
    if (!control || !m_hWnd)
        return false;
    KillTimer(control, id);
    static std::atomic<UINT_PTR> nextId{0x7F000000};
    auto info = std::make_unique<TimerInfo>();
    info->control = control;
    info->id = id;
    info->windowId = nextId++;
    if (!win::SetTimer(m_hWnd, info->windowId, elapse))
        return false;
    m_timers.push_back(std::move(info));
    return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id)
{
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if ((*it)->control == control && (*it)->id == id) {
            win::KillTimer(m_hWnd, (*it)->windowId);
            m_timers.erase(it);
            return true;
        }
    }
    return false;
}

void CPaintManagerUI::KillTimer(CControlUI* control)
{
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if ((*it)->control == control) {
            win::KillTimer(m_hWnd, (*it)->windowId);
            it = m_timers.erase(it);
        } else {
            ++it;
        }
    }
}

// False tells MessageHandler that the timer belongs to no control, so the message goes on to the
// window.
bool CPaintManagerUI::DispatchControlTimer(UINT_PTR windowTimerId)
{
    for (auto& t : m_timers) {
        if (t->windowId != windowTimerId)
            continue;
        TEventUI ev = NewEvent(UIEVENT_TIMER, t->control);
        ev.wParam = t->id;
        DispatchEvent(t->control, ev);
        // Leave at once: the handler may have stopped or added timers, so neither the entry nor
        // the loop can be used after it.
        return true;
    }
    return false;
}

void CPaintManagerUI::RemoveAllTimers()
{
    for (auto& t : m_timers)
        win::KillTimer(m_hWnd, t->windowId);
    m_timers.clear();
}

// A negative id appends and returns the new index. An id past the end fills the gap with the
// default font: with 2 fonts, id 5 makes the table 6 long, and 2 to 4 are copies of the default.
// As isDefault is handled first, those copies already have the new font.
int CPaintManagerUI::AddFont(const TFontInfo& font, bool isDefault, int id)
{
    if (isDefault)
        m_defaultFont = font;
    if (id < 0) {
        m_fonts.push_back(font);
        return static_cast<int>(m_fonts.size()) - 1;
    }
    if (id >= static_cast<int>(m_fonts.size()))
        m_fonts.resize(id + 1, m_defaultFont);
    m_fonts[id] = font;
    return id;
}

namespace {

QFont MakeFont(const TFontInfo& fi)
{
    QFont f(QString::fromStdWString(fi.family));
    // Qt accepts only pixel sizes above 0, so other values become 12.
    f.setPixelSize(fi.size > 0 ? fi.size : 12);
    f.setBold(fi.bold);
    f.setUnderline(fi.underline);
    f.setItalic(fi.italic);
    return f;
}

} // namespace

QFont CPaintManagerUI::GetFont(int index) const
{
    const bool own = index >= 0 && index < static_cast<int>(m_fonts.size());
    const TFontInfo& fi = own ? m_fonts[index] : m_defaultFont;
    // Descriptions can change (AddFont, GetFontInfo's pointer): the one a
    // font was made from is compared each time.
    const size_t slot = own ? static_cast<size_t>(index) : m_fonts.size();
    // The default's font sits one slot past the real ones. With 3 fonts that is slot 3; once a
    // fourth is added, slot 3 belongs to it, and the comparison below remakes the font if the
    // description differs.
    if (m_madeFonts.size() <= slot)
        m_madeFonts.resize(slot + 1);
    MadeFont& made = m_madeFonts[slot];
    if (made.made && made.info == fi)
        return made.font;
    made.font = MakeFont(fi);
    made.info = fi;
    made.made = true;
    return made.font;
}

// An index outside the table gives the default, so the result is not null. A pointer into the
// table can become invalid when AddFont makes the table grow.
TFontInfo* CPaintManagerUI::GetFontInfo(int index)
{
    if (index >= 0 && index < static_cast<int>(m_fonts.size()))
        return &m_fonts[index];
    return &m_defaultFont;
}

void CPaintManagerUI::AddDefaultAttributeList(const std::wstring& controlClass, const std::wstring& list)
{
    m_defaultAttrs[controlClass] = list;
}

std::wstring CPaintManagerUI::GetDefaultAttributeList(const std::wstring& controlClass) const
{
    auto it = m_defaultAttrs.find(controlClass);
    return it == m_defaultAttrs.end() ? std::wstring() : it->second;
}

// The size is remembered even when it is not applied; the host is resized if both sides are
// positive.
void CPaintManagerUI::SetInitSize(int cx, int cy)
{
    m_szInitWindowSize = SIZE{cx, cy};
    if (m_host && cx > 0 && cy > 0)
        m_host->resize(cx, cy);
}

void CPaintManagerUI::SetWindowAttribute(const std::wstring& name, const std::wstring& value)
{
    if (name == L"size") {
        SIZE s = ParseSize(value);
        SetInitSize(static_cast<int>(s.cx), static_cast<int>(s.cy));
    } else if (name == L"sizebox") {
        m_rcSizeBox = ParseRect(value);
    } else if (name == L"caption") {
        m_rcCaption = ParseRect(value);
    } else if (name == L"roundcorner") {
        m_szRoundCorner = ParseSize(value);
    } else if (name == L"mininfo") {
        m_szMinWindow = ParseSize(value);
        if (m_host)
            m_host->setMinimumSize(static_cast<int>(m_szMinWindow.cx), static_cast<int>(m_szMinWindow.cy));
    } else if (name == L"maxinfo") {
        m_szMaxWindow = ParseSize(value);
        // Qt would take a maximum of 0 literally and shrink the window, so sizes that are not
        // positive leave its limit alone.
        if (m_host && m_szMaxWindow.cx > 0 && m_szMaxWindow.cy > 0)
            m_host->setMaximumSize(static_cast<int>(m_szMaxWindow.cx), static_cast<int>(m_szMaxWindow.cy));
    } else if (name == L"disabledfontcolor") {
        m_dwDefaultDisabledColor = ParseColor(value);
    } else if (name == L"defaultfontcolor") {
        m_dwDefaultFontColor = ParseColor(value);
    } else if (name == L"alpha") {
        m_nOpacity = static_cast<int>(ParseLong(value, 255));
        // Maps 0 to 255 onto Qt's 0.0 to 1.0; 128 gives about 0.5.
        if (m_host)
            m_host->setWindowOpacity(m_nOpacity / 255.0);
    }
    // "bktrans", "layered", "showdirty" have no counterpart here.
}

void CPaintManagerUI::Invalidate()
{
    if (!m_host)
        return;
    // With neither pacing nor a hold Qt is told directly. Otherwise the whole client rectangle
    // takes the way of the partial ones, so it can be gathered with them.
    if (m_paceMs == 0 && !m_paceArmed) {
        m_host->update();
        return;
    }
    Invalidate(RECT{0, 0, m_host->width(), m_host->height()});
}

// During a hold without pacing the rectangle is just gathered. With pacing it is gathered while a
// flush is pending or the frame of the last paint still runs, and the first such change schedules
// the flush. Otherwise it goes straight to Qt.
void CPaintManagerUI::Invalidate(const RECT& rc)
{
    if (!m_host)
        return;
    if (m_paceArmed && m_paceMs == 0) {
        // Held.
        if (!IsRectEmpty(rc))
            GatherPaced(rc);
        return;
    }
    if (m_paceMs != 0) {
        // Inside the frame of the last paint the change waits for the
        // frame's end, with the others that come meanwhile.
        const std::uint64_t now = win::GetTickCount64();
        const bool inFrame = m_paintedOnce && now - m_lastPaintMs < m_paceMs;
        if (m_paceArmed || inFrame) {
            if (!IsRectEmpty(rc))
                GatherPaced(rc);
            if (!m_paceArmed) {
                m_paceArmed = true;
                std::weak_ptr<bool> alive = m_alive;
                // Reached only inside the frame, so the difference is positive: last paint at
                // 1000, a frame of 16 and now 1005 give a wait of 11. Rectangles that follow
                // before the flush find the flag armed and just join.
                const auto wait = static_cast<std::uint32_t>(m_lastPaintMs + m_paceMs - now);
                win::Schedule(wait, [this, alive] {
                    win::PostToUiWhileAlive(alive, [this] { FlushPacedPaint(); });
                });
            }
            return;
        }
    }
    m_host->update(QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top));
}

void CPaintManagerUI::SetPaintPacing(bool paced)
{
    std::uint32_t frame = 0;
    if (paced) {
        // The display's frame; 60 Hz when the screen does not say.
        const QScreen* screen = m_host && m_host->screen() ? m_host->screen() : QGuiApplication::primaryScreen();
        const qreal rate = screen ? screen->refreshRate() : 0;
        // Cut to whole milliseconds: 60 Hz gives 16 and 144 Hz gives 6. Rates outside 20 to 500
        // fall back to 16.
        frame = rate >= 20 && rate <= 500 ? static_cast<std::uint32_t>(1000.0 / rate) : 16;
    }
    m_paceMs = frame;
    // Switching off sends what was gathered at once, unless a hold still runs; then the end of the
    // hold sends it.
    if (!paced && m_paceArmed)
        FlushPacedPaint();
}

// Gathers changes for the given time. A running hold can be lengthened but not shortened: if it
// lasts until 1100, a call at 1020 for 50 would end at 1070 and is ignored. Paint itself is not
// stopped, so a paint that Qt asks for on its own still draws.
void CPaintManagerUI::HoldPaint(std::uint32_t ms)
{
    if (!m_host)
        return;
    const std::uint64_t until = win::GetTickCount64() + ms;
    if (until <= m_holdUntilMs)
        return;
    m_holdUntilMs = until;
    m_paceArmed = true;
    std::weak_ptr<bool> alive = m_alive;
    // A hold that extends an earlier one schedules its own check. The earlier check finds the end
    // not yet reached and leaves the release to the later one.
    win::Schedule(ms, [this, alive] {
        win::PostToUiWhileAlive(alive, [this] {
            if (m_holdUntilMs != 0 && win::GetTickCount64() >= m_holdUntilMs)
                ReleasePaint();
        });
    });
}

void CPaintManagerUI::ReleasePaint()
{
    if (m_holdUntilMs == 0)
        return;
    // Cleared before the flush, as FlushPacedPaint does nothing while a hold is set.
    m_holdUntilMs = 0;
    FlushPacedPaint();
    // What changes on its way to that paint (the layout the release asks
    // for) joins it instead of waiting for a frame of its own.
    m_paintedOnce = false;
}

void CPaintManagerUI::FlushPacedPaint()
{
    // A hold keeps what the frame gathered until it ends.
    if (!m_paceArmed || m_holdUntilMs != 0)
        return;
    // Disarmed and emptied before Qt is told, so changes from here on start a new gathering. The
    // parts go to Qt as one region, which leaves the space between them out of the repaint.
    m_paceArmed = false;
    std::vector<RECT> dirty;
    dirty.swap(m_paceDirty);
    if (!m_host || dirty.empty())
        return;
    QRegion region;
    for (const RECT& rc : dirty)
        region += QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    m_host->update(region);
}

void CPaintManagerUI::GatherPaced(RECT rc) { Gather(m_paceDirty, rc); }

// Keeps the parts free of overlap. With 0 to 10 and 20 to 30 gathered side by side, a rectangle
// from 5 to 25 takes in the first and becomes 0 to 25, then meets the second and becomes 0 to 30,
// leaving one part.
void CPaintManagerUI::Gather(std::vector<RECT>& parts, RECT rc)
{
    // A rectangle that overlaps one gathered takes it in, and then any other
    // it overlaps now; apart (or side by side), it is one more.
    auto meet = [](const RECT& a, const RECT& b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };
    auto join = [](RECT& into, const RECT& other) {
        into.left = std::min(into.left, other.left);
        into.top = std::min(into.top, other.top);
        into.right = std::max(into.right, other.right);
        into.bottom = std::max(into.bottom, other.bottom);
    };
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (meet(parts[i], rc)) {
                join(rc, parts[i]);
                parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
                joined = true;
                // Start over after a join: the erase moved the later parts, and the grown
                // rectangle may now meet one that was passed before.
                break;
            }
        }
    }
    parts.push_back(rc);
    // Past the limit the parts collapse into their bounding box, which keeps the list short at the
    // price of a larger repaint.
    if (parts.size() > kPaceParts) {
        RECT all = parts.front();
        for (const RECT& part : parts)
            join(all, part);
        parts.assign(1, all);
    }
}

// Requests that come before the queued call runs are served by that one call. The flag falls
// before the layout, so a request made during it can queue another.
void CPaintManagerUI::ScheduleUpdate()
{
    if (!m_host || m_bUpdateScheduled)
        return;
    m_bUpdateScheduled = true;
    std::weak_ptr<bool> alive = m_alive;
    QMetaObject::invokeMethod(
        m_host,
        [this, alive]() {
            auto a = alive.lock();
            if (!a || !*a)
                return;
            m_bUpdateScheduled = false;
            UpdateLayout();
        },
        Qt::QueuedConnection);
}

RECT CPaintManagerUI::GetClientRect() const
{
    if (!m_host)
        return RECT{};
    return RECT{0, 0, m_host->width(), m_host->height()};
}

namespace {

void UpdateHostOpacity(QWidget* host, CControlUI* root)
{
    // A child window whose root paints all of it in an opaque colour hides
    // the window beneath: that one need not paint its part under the child
    // again at each change of the child (a list filling page by page).
    if (!host || !root || host->isWindow())
        return;
    // Rounded corners let the window beneath show through, so a radius in either direction rules
    // out opacity. The top byte of the colour is its alpha, and 0xFF means fully opaque.
    const SIZE round = root->GetBorderRound();
    const bool opaque = root->IsVisible() && (root->GetBkColor() >> 24) == 0xFF && round.cx == 0 && round.cy == 0;
    if (host->testAttribute(Qt::WA_OpaquePaintEvent) != opaque)
        host->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
}

} // namespace

// Runs a pending layout, then repaints: the whole window after a change of size, root or opacity,
// otherwise the parts LayoutMoved gathered. With an empty client area it stops early and keeps the
// last rectangle; a later WM_SIZE asks for the layout again.
void CPaintManagerUI::UpdateLayout()
{
    if (!m_pRoot)
        return;
    if (!m_bUpdateNeeded && !m_pRoot->IsUpdateNeeded())
        return;
    m_bUpdateNeeded = false;
    RECT rc = GetClientRect();
    if (IsRectEmpty(rc))
        return;
    // A new size (or root) is drawn whole; otherwise only what moved.
    const bool whole = !EqualRect(rc, m_rcLastLayout);
    m_rcLastLayout = rc;
    m_bLayingOut = !whole;
    m_layoutDirty.clear();
    m_pRoot->SetPos(rc, false);
    // Layout may have asked for another pass (auto sizes); settle it now.
    for (int i = 0; i < 3 && m_bUpdateNeeded; ++i) {
        m_bUpdateNeeded = false;
        m_pRoot->SetPos(rc, false);
    }
    m_bLayingOut = false;
    // Up to four passes have run by now. A request still open is dropped, so sizes that keep
    // changing cannot keep the layout going.
    m_bUpdateNeeded = false;
    const bool opaque = m_host && m_host->testAttribute(Qt::WA_OpaquePaintEvent);
    UpdateHostOpacity(m_host, m_pRoot);
    if (whole || (m_host && m_host->testAttribute(Qt::WA_OpaquePaintEvent) != opaque)) {
        Invalidate();
    } else {
        std::vector<RECT> dirty;
        dirty.swap(m_layoutDirty);
        for (const RECT& part : dirty)
            Invalidate(part);
    }
    // Sent once per attached root, after a layout with the host visible. While the host is hidden
    // the flag stays set for a later layout. It comes last because a handler may attach another
    // root.
    if (m_bFirstLayout && m_host && m_host->isVisible()) {
        m_bFirstLayout = false;
        SendNotify(m_pRoot, DUI_MSGTYPE_WINDOWINIT);
    }
}

// Clipped to the client area; a part wholly outside needs no repaint and is dropped.
void CPaintManagerUI::LayoutMoved(const RECT& rc)
{
    RECT part;
    const RECT client = GetClientRect();
    if (IntersectRect(&part, rc, client))
        Gather(m_layoutDirty, part);
}

void CPaintManagerUI::Paint(QPainter& painter, const RECT& rcPaint)
{
    if (!m_pRoot)
        return;
    // Stamped before the layout below, so with pacing on, the changes that layout reports fall
    // inside this paint's frame and are gathered.
    m_lastPaintMs = win::GetTickCount64();
    m_paintedOnce = true;
    if (m_bUpdateNeeded || m_pRoot->IsUpdateNeeded())
        UpdateLayout();
    // Tested again, because the layout can send the window-init notification, and its handler may
    // have taken the root away.
    if (!m_pRoot)
        return;
    m_pRoot->DoPaint(&painter, rcPaint);
}

void CPaintManagerUI::DispatchEvent(CControlUI* control, TEventUI& event)
{
    if (!control)
        return;
    if (!event.pSender)
        event.pSender = control;
    control->Event(event);
}

// The new hover is stored before the old control hears of the leave, and tested again afterwards:
// the handler may have moved the hover or removed the control, and then no enter follows. The
// sender of the leave event is the control being entered, or null.
void CPaintManagerUI::SetHot(CControlUI* control, POINT pt)
{
    if (control == m_pEventHover)
        return;
    CControlUI* old = m_pEventHover;
    m_pEventHover = control;
    if (old) {
        TEventUI ev = NewEvent(UIEVENT_MOUSELEAVE, control);
        ev.ptMouse = pt;
        DispatchEvent(old, ev);
    }
    if (control && m_pEventHover == control) {
        TEventUI ev = NewEvent(UIEVENT_MOUSEENTER, control);
        ev.ptMouse = pt;
        DispatchEvent(control, ev);
        if (m_host)
            m_host->setToolTip(QString::fromStdWString(control->GetToolTip()));
    }
}

// False lets the window go on with the message; true comes from a filter that handled it or from a
// timer that belonged to a control. The layout is settled before the switch, so that points are
// tested against current positions.
bool CPaintManagerUI::MessageHandler(UINT msg, WPARAM w, LPARAM l, LRESULT& lRes)
{
    bool handled = false;
    lRes = RunMessageFilters(msg, w, l, handled);
    if (handled)
        return true;
    if (m_pRoot && (m_bUpdateNeeded || m_pRoot->IsUpdateNeeded()))
        UpdateLayout();
    POINT pt{GetXLParam(l), GetYLParam(l)};
    auto mouseEvent = [&](int type, CControlUI* target) {
        if (!target)
            return;
        TEventUI ev = NewEvent(type, target);
        ev.ptMouse = pt;
        ev.wParam = w;
        ev.lParam = l;
        ev.wKeyState = KeyState(QGuiApplication::keyboardModifiers());
        DispatchEvent(target, ev);
    };
    switch (msg) {
    case WM_MOUSEMOVE: {
        m_ptLastMouse = pt;
        // A captured or pressed control receives the moves wherever the pointer is, as dragging
        // needs, while the hover still follows the control beneath.
        CControlUI* target = m_pCapture ? m_pCapture : m_pEventClick;
        CControlUI* under = FindControl(pt);
        if (!target) {
            SetHot(under, pt);
            target = m_pEventHover;
        } else if (under != m_pEventHover) {
            SetHot(under, pt);
        }
        mouseEvent(UIEVENT_MOUSEMOVE, target);
        // The arrow unless the control under the pointer sets its own.
        if (m_host && !m_pCapture) {
            m_host->unsetCursor();
            mouseEvent(UIEVENT_SETCURSOR, m_pEventHover);
        }
        return false;
    }
    case WM_MOUSELEAVE:
        SetHot(nullptr, pt);
        return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        m_ptLastMouse = pt;
        CControlUI* c = FindControl(pt);
        if (!c || c->GetManager() != this)
            return false;
        // Recorded before the focus changes: a focus handler may remove this control, and
        // ControlGone then clears the member. That is why the press below goes to the member and
        // not to c.
        m_pEventClick = c;
        if (c->IsEnabled() && (c->GetControlFlags() & UIFLAG_TABSTOP || c->GetInterface(L"Edit") ||
                               c->GetInterface(L"RichEdit")))
            SetFocus(c);
        else if (m_pFocus && m_pFocus != c)
            SetFocus(nullptr);
        if (!m_pEventClick)
            return false;
        mouseEvent(msg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK, m_pEventClick);
        return false;
    }
    case WM_LBUTTONUP: {
        m_ptLastMouse = pt;
        // The release goes to the captured or pressed control even with the pointer elsewhere, so
        // the receiver tests the point itself, as CComboUI does. The press is forgotten before the
        // event, so a handler already finds it ended.
        CControlUI* c = m_pCapture ? m_pCapture : m_pEventClick;
        m_pEventClick = nullptr;
        mouseEvent(UIEVENT_BUTTONUP, c);
        return false;
    }
    case WM_RBUTTONDOWN: {
        m_ptLastMouse = pt;
        CControlUI* c = FindControl(pt);
        mouseEvent(UIEVENT_RBUTTONDOWN, c);
        return false;
    }
    case WM_RBUTTONUP: {
        m_ptLastMouse = pt;
        CControlUI* c = FindControl(pt);
        mouseEvent(UIEVENT_RBUTTONUP, c);
        mouseEvent(UIEVENT_CONTEXTMENU, c);
        return false;
    }
    case WM_MOUSEWHEEL: {
        CControlUI* c = FindControl(pt);
        if (!c)
            return false;
        // A high word of 0xFF88 reads as -120 in 16 bits, and the widening keeps the sign, so a
        // receiver that casts wParam to int gets -120 again.
        TEventUI ev = NewEvent(UIEVENT_SCROLLWHEEL, c);
        ev.ptMouse = pt;
        // wParam's high word holds the signed delta; controls read its sign.
        ev.wParam = static_cast<WPARAM>(static_cast<intptr_t>(static_cast<int16_t>((w >> 16) & 0xFFFF)));
        DispatchEvent(c, ev);
        return false;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR: {
        if (m_nativeKeyOwner) {
            // The native editor that produced the key handles it itself.
            m_nativeKeyPassed = true;
            return false;
        }
        if (!m_pFocus)
            return false;
        const int type = msg == WM_CHAR ? UIEVENT_CHAR : (msg == WM_SYSKEYDOWN ? UIEVENT_SYSKEY : UIEVENT_KEYDOWN);
        TEventUI ev = NewEvent(type, m_pFocus);
        ev.chKey = static_cast<TCHAR>(w);
        ev.wParam = w;
        ev.lParam = l;
        ev.wKeyState = KeyState(m_keyModifiers | QGuiApplication::keyboardModifiers());
        // The stored modifiers count for one key event and are then cleared, so they do not colour
        // the next one.
        m_keyModifiers = Qt::NoModifier;
        DispatchEvent(m_pFocus, ev);
        return false;
    }
    case WM_SIZE:
        NeedUpdate();
        UpdateLayout();
        return false;
    case WM_KILLFOCUS:
        // Without this, moves after the window lost the focus would still go to the control
        // pressed before, as its release may not arrive here. The focused control is kept.
        m_pEventClick = nullptr;
        m_pCapture = nullptr;
        return false;
    case WM_TIMER:
        return DispatchControlTimer(w);
    default:
        return false;
    }
}

} // namespace DuiLib
