// Text input controls. They draw nothing themselves while attached: a native
// Qt editor sits over the control's rectangle and reports edits back as
// notifications. A box gets its editor when it first shows, or sooner when
// something needs the editor itself (its selection, the focus, the editor's
// widget): a window comes up without the editors of its hidden pages.
#include "duilib/UICommonControls.h"

#include "duilib/UIManager.h"
#include "duilib/UIRender.h"
#include "duilib/UICaretRest.h"
#include "duilib/UIDropFiles.h"

#include <win/MessageWindow.h>

#include <QCalendarWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QAbstractTextDocumentLayout>
#include <QTextObjectInterface>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QPointer>
#include <QRegion>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>
#include <QThread>
#include <QApplication>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace DuiLib {

namespace {

bool OnUiThread() { return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread(); }

UINT QtKeyToVk(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<UINT>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<UINT>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    default: return 0;
    }
}

// Watches a native editor: keys are first offered to the window (so a
// window sees Enter typed into a box), focus changes move the layer's focus.
class NativeWatcher : public QObject {
public:
    NativeWatcher(CControlUI* owner, QWidget* w) : QObject(w), m_owner(owner) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        CPaintManagerUI* pm = m_owner->GetManager();
        if (!pm)
            return false;
        if (e->type() == QEvent::KeyPress) {
            auto* ke = static_cast<QKeyEvent*>(e);
            UINT msg = (ke->modifiers() & Qt::AltModifier) ? WM_SYSKEYDOWN : WM_KEYDOWN;
            UINT vk = QtKeyToVk(ke->key());
            // The window reads the modifiers of the key (Enter or Ctrl+Enter).
            pm->SetKeyModifiers(ke->modifiers());
            if (pm->OfferNativeKey(m_owner, msg, vk))
                return true;
            auto* rich = static_cast<CRichEditUI*>(m_owner->GetInterface(L"RichEdit"));
            if (vk == VK_RETURN && rich && !rich->IsWantReturn()) {
                pm->SendNotify(m_owner, DUI_MSGTYPE_RETURN);
                return true;
            }
            return false;
        }
        if (e->type() == QEvent::FocusIn && pm->GetFocus() != m_owner)
            pm->SetFocus(m_owner);
        if (e->type() == QEvent::FocusOut && pm->GetFocus() == m_owner) {
            auto* fe = static_cast<QFocusEvent*>(e);
            // Losing the focus to another top-level window is no change of
            // focus inside this window.
            if (fe->reason() != Qt::ActiveWindowFocusReason && fe->reason() != Qt::PopupFocusReason)
                pm->SetFocus(nullptr);
        }
        return false;
    }

private:
    CControlUI* m_owner;
};

QRect ToQRect(const RECT& rc) { return QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top); }

// The part of rc that the control's containers let show. They clip what their
// children paint to their content (a floating child to their whole
// rectangle); a native editor over the control is cut the same way, or the
// box of a scrolled page would float over the window's title.
RECT ShownPart(const CControlUI* control, RECT rc)
{
    const CControlUI* child = control;
    for (const CControlUI* parent = control->GetParent(); parent; child = parent, parent = parent->GetParent()) {
        const auto* box = dynamic_cast<const CContainerUI*>(parent);
        if (!IntersectRect(&rc, rc, box && !child->IsFloat() ? box->ContentRect() : parent->GetPos()))
            return RECT{};
    }
    return rc;
}

// Places a native editor over rc, masked to what the containers show; a
// held editor stays hidden (see FirstShow).
void PlaceNative(QWidget* editor, const CControlUI* control, const RECT& rc, bool held)
{
    editor->setGeometry(ToQRect(rc));
    const RECT shown = ShownPart(control, rc);
    const bool whole = shown.left == rc.left && shown.top == rc.top && shown.right == rc.right &&
                       shown.bottom == rc.bottom;
    if (whole)
        editor->clearMask();
    else if (!IsRectEmpty(shown))
        editor->setMask(QRegion(ToQRect(shown).translated(-rc.left, -rc.top)));
    editor->setVisible(!held && control->IsVisible() && !IsRectEmpty(shown));
}

// A window's editors wait for the window's first show: its boxes get their
// editors once the window is on screen, and an editor something needed
// before (its selection, the focus) stays hidden, its text and length limit
// unset until then, unless asked for. Shown, filled or limited, an editor is
// announced to the accessibility bridge, and the first announcement starts
// the bridge, with a call to the session bus and a round trip to the X
// server; a new editor lays its text out, which waits for the font database
// while the start's thread fills it. Both now come after the window is
// mapped, as for any window, and before its first frame, which is drawn
// later still, editors included. The gate lives on the top-level widget until
// its first show has ended (QEvent::ShowToParent follows the map).
const char kShownOnce[] = "duiShownOnce";
const char kFirstShowGate[] = "duiFirstShowGate";

class FirstShow : public QObject {
public:
    // True while top has not been through its first show yet.
    static bool Pending(QWidget* top)
    {
        if (!top || top->property(kShownOnce).toBool())
            return false;
        if (Of(top))
            return true;
        if (top->isVisible()) {
            // Shown before it had any editor.
            top->setProperty(kShownOnce, true);
            return false;
        }
        return true;
    }

    // Runs release when top's first show has ended, unless guard is gone
    // by then.
    static void Wait(QWidget* top, std::weak_ptr<void> guard, std::function<void()> release)
    {
        FirstShow* gate = Of(top);
        if (!gate)
            gate = new FirstShow(top);
        gate->m_waiting.push_back({std::move(guard), std::move(release)});
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != parent() || event->type() != QEvent::ShowToParent)
            return false;
        auto* top = static_cast<QWidget*>(parent());
        top->removeEventFilter(this);
        top->setProperty(kShownOnce, true);
        // Off the top-level before the releases run: they ask Pending.
        setParent(nullptr);
        const auto waiting = std::move(m_waiting);
        for (const auto& w : waiting) {
            if (!w.first.expired())
                w.second();
        }
        deleteLater();
        return false;
    }

private:
    explicit FirstShow(QWidget* top) : QObject(top)
    {
        setObjectName(QLatin1String(kFirstShowGate));
        top->installEventFilter(this);
    }

    static FirstShow* Of(QWidget* top)
    {
        return static_cast<FirstShow*>(
            top->findChild<QObject*>(QLatin1String(kFirstShowGate), Qt::FindDirectChildrenOnly));
    }

    std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> m_waiting;
};

// Where a box stands among the boxes of its windows: the order in which they
// were attached, which is the order of the skin.
const char kAttachOrder[] = "duiAttachOrder";

quint64 NextAttachOrder()
{
    static quint64 next = 0;
    return ++next;
}

// The editors of one host widget by attach order, a child of the host: a
// window of thousands of boxes does not read the order of each of its
// widgets for every new editor.
class FocusChainIndex : public QObject {
public:
    explicit FocusChainIndex(QObject* host) : QObject(host) {}

    static FocusChainIndex* Of(QWidget* host)
    {
        auto* index = dynamic_cast<FocusChainIndex*>(host->property(kFocusChainIndex).value<QObject*>());
        if (!index) {
            index = new FocusChainIndex(host);
            host->setProperty(kFocusChainIndex, QVariant::fromValue<QObject*>(index));
        }
        return index;
    }

    // The nearest editor of the host attached before order, or after it; an
    // editor gone or moved to another host meanwhile is forgotten.
    QWidget* Before(QWidget* host, quint64 order) { return Nearest(host, order, false); }
    QWidget* After(QWidget* host, quint64 order) { return Nearest(host, order, true); }

    std::map<quint64, QPointer<QWidget>> editors;

private:
    static constexpr char kFocusChainIndex[] = "duiFocusChainIndex";

    QWidget* Nearest(QWidget* host, quint64 order, bool after)
    {
        for (;;) {
            auto it = editors.lower_bound(order);
            if (after) {
                if (it != editors.end() && it->first == order)
                    ++it;
                if (it == editors.end())
                    return nullptr;
            } else {
                if (it == editors.begin())
                    return nullptr;
                --it;
            }
            QWidget* w = it->second;
            if (w && w->parentWidget() == host && w->property(kAttachOrder).toULongLong() == it->first)
                return w;
            editors.erase(it);
        }
    }
};

// An editor made after its window's others joins the focus chain where its
// box stands, so Tab still follows the skin, not the order the editors were
// made in.
void JoinFocusChain(QWidget* editor, quint64 order)
{
    editor->setProperty(kAttachOrder, order);
    QWidget* host = editor->parentWidget();
    if (!host)
        return;
    FocusChainIndex* index = FocusChainIndex::Of(host);
    index->editors[order] = editor;
    QWidget* before = index->Before(host, order);
    QWidget* after = before ? nullptr : index->After(host, order);
    if (before)
        QWidget::setTabOrder(before, editor);
    else if (after && after->previousInFocusChain() != editor)
        QWidget::setTabOrder(after->previousInFocusChain(), editor);
}

} // namespace

UINT VkFromQtKey(int key) { return QtKeyToVk(key); }

// The watcher also anchors the editor's signal connections: deleting it
// cuts every tie from the widget back to the control at once.
struct CEditUI::Native {
    QPointer<QLineEdit> edit;
    QPointer<QObject> watcher;
    quint64 order = 0;
    // Made before its window first showed and not needed itself since: the
    // text and the length limit are not in the editor yet (see FirstShow).
    bool quiet = false;
    // Something needs the editor itself: it is made even before the window
    // first shows.
    bool needed = false;
    // Waiting for the window's first show; a new guard drops the wait.
    bool waiting = false;
    std::shared_ptr<char> guard = std::make_shared<char>();
};

CEditUI::CEditUI()
    : m_native(new Native)
{
    m_cxyMax.cx = 9999;
}

CEditUI::~CEditUI()
{
    CEditUI::ReleaseNative();
}

LPCTSTR CEditUI::GetClass() const { return L"EditUI"; }

void* CEditUI::GetInterface(const std::wstring& name)
{
    if (name == L"Edit")
        return this;
    return CLabelUI::GetInterface(name);
}

UINT CEditUI::GetControlFlags() const { return IsEnabled() ? UIFLAG_SETCURSOR | UIFLAG_TABSTOP : 0; }

std::wstring CEditUI::GetText() const { return m_sText; }

void CEditUI::SetText(const std::wstring& text)
{
    m_sText = text;
    if (m_native->edit && !m_native->quiet && m_native->edit->text().toStdWString() != text)
        m_native->edit->setText(QString::fromStdWString(text));
    Invalidate();
}

void CEditUI::SetReadOnly(bool readOnly)
{
    m_bReadOnly = readOnly;
    SyncNative();
}

void CEditUI::SetPasswordMode(bool password)
{
    m_bPasswordMode = password;
    SyncNative();
}

void CEditUI::SetMaxChar(int max)
{
    m_iMaxChar = max;
    SyncNative();
}

void CEditUI::SetPromptText(const std::wstring& prompt)
{
    m_sPrompt = prompt;
    SyncNative();
}

void CEditUI::SetSel(long start, long end)
{
    long len = static_cast<long>(m_sText.size());
    if (start < 0)
        start = len;
    if (end < 0 || end > len)
        end = len;
    m_selStart = std::min(start, len);
    m_selEnd = end;
    if (Editor())
        m_native->edit->setSelection(static_cast<int>(m_selStart), static_cast<int>(m_selEnd - m_selStart));
}

void CEditUI::GetSel(long& start, long& end) const
{
    Editor();
    if (m_native->edit && m_native->edit->hasSelectedText()) {
        start = m_native->edit->selectionStart();
        end = start + static_cast<long>(m_native->edit->selectedText().size());
    } else if (m_native->edit) {
        start = end = m_native->edit->cursorPosition();
    } else {
        start = m_selStart;
        end = m_selEnd;
    }
}

void CEditUI::SetReplaceSel(const std::wstring& text)
{
    if (Editor()) {
        m_native->edit->insert(QString::fromStdWString(text));
        m_sText = m_native->edit->text().toStdWString();
    } else {
        m_sText += text;
    }
}

void CEditUI::ShowBalloonTip(const std::wstring& title, const std::wstring& text)
{
    if (!Editor())
        return;
    QString tip = title.empty() ? QString::fromStdWString(text)
                                : QString::fromStdWString(title) + QLatin1Char('\n') + QString::fromStdWString(text);
    QToolTip::showText(m_native->edit->mapToGlobal(QPoint(0, m_native->edit->height())), tip, m_native->edit);
}

QWidget* CEditUI::GetNativeWidget() const { return Editor(); }

QLineEdit* CEditUI::Editor() const
{
    if (!m_native->edit) {
        m_native->needed = true;
        const_cast<CEditUI*>(this)->CreateNative();
        m_native->needed = false;
    }
    // Whoever needs the editor itself finds the box's text in it.
    if (m_native->edit && m_native->quiet)
        const_cast<CEditUI*>(this)->FillNative();
    return m_native->edit;
}

void CEditUI::FillNative()
{
    QLineEdit* e = m_native->edit;
    if (!e || !m_native->quiet)
        return;
    m_native->quiet = false;
    // A new editor is empty: an empty text set again would only lay it out
    // once more and announce it to the accessibility tools.
    if (!m_sText.empty())
        e->setText(QString::fromStdWString(m_sText));
    SyncNative();
}

void CEditUI::CreateNative()
{
    if (m_native->edit || !m_pManager || !m_pManager->GetHostWidget() || !OnUiThread())
        return;
    QWidget* top = m_pManager->GetHostWidget()->window();
    const bool early = FirstShow::Pending(top);
    if (early && !m_native->needed) {
        if (!m_native->waiting) {
            m_native->waiting = true;
            FirstShow::Wait(top, m_native->guard, [this] {
                m_native->waiting = false;
                SyncNative();
            });
        }
        return;
    }
    CCaretRest::Install();
    auto* edit = new QLineEdit(m_pManager->GetHostWidget());
    edit->setFrame(false);
    // Nothing has the focus when a window opens; a box gets it from a click
    // or from the code, and a tab stop also from Tab.
    edit->setFocusPolicy(m_bTabStop ? Qt::StrongFocus : Qt::ClickFocus);
    m_native->edit = edit;
    auto* watcher = new NativeWatcher(this, edit);
    m_native->watcher = watcher;
    QObject::connect(edit, &QLineEdit::textEdited, watcher, [this](const QString& t) {
        m_sText = t.toStdWString();
        if (m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
    });
    QObject::connect(edit, &QLineEdit::returnPressed, watcher, [this]() {
        if (m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_RETURN);
    });
    JoinFocusChain(edit, m_native->order);
    if (early) {
        m_native->quiet = true;
        FirstShow::Wait(top, m_native->guard, [this] {
            if (m_native->quiet)
                FillNative();
            else
                SyncNative();
        });
        SyncNative();
    } else {
        m_native->quiet = true;
        FillNative();
    }
}

void CEditUI::SyncNative()
{
    QLineEdit* e = m_native->edit;
    if (!e) {
        // Shown for the first time.
        if (m_pManager && IsVisible())
            CreateNative();
        return;
    }
    // Every layout comes here: a length limit set again unchanged has the
    // box take its whole text again, so each setting goes only where it
    // changed.
    if (e->isReadOnly() != m_bReadOnly)
        e->setReadOnly(m_bReadOnly);
    const QLineEdit::EchoMode echo = m_bPasswordMode ? QLineEdit::Password : QLineEdit::Normal;
    if (e->echoMode() != echo)
        e->setEchoMode(echo);
    const int maxLength = m_iMaxChar > 0 ? m_iMaxChar : 32767;
    if (!m_native->quiet && e->maxLength() != maxLength)
        e->setMaxLength(maxLength);
    const QString prompt = QString::fromStdWString(m_sPrompt);
    if (e->placeholderText() != prompt)
        e->setPlaceholderText(prompt);
    // The box's own switch, whatever the window's is.
    if (e->testAttribute(Qt::WA_ForceDisabled) != !IsEnabled())
        e->setEnabled(IsEnabled());
    // A box with the mouse off leaves clicks and moves to the window below it.
    if (e->testAttribute(Qt::WA_TransparentForMouseEvents) != !IsMouseEnabled())
        e->setAttribute(Qt::WA_TransparentForMouseEvents, !IsMouseEnabled());
    // Every layout comes here: a font or palette set again unchanged still
    // costs the box a style pass.
    if (m_pManager) {
        const QFont font = m_pManager->GetFont(m_iFont);
        if (e->font() != font)
            e->setFont(font);
    }
    QPalette pal = e->palette();
    if (m_dwTextColor)
        pal.setColor(QPalette::Text, QColor::fromRgba(m_dwTextColor));
    pal.setColor(QPalette::Base, m_dwBackColor ? QColor::fromRgba(m_dwBackColor) : QColor(Qt::white));
    if (pal != e->palette())
        e->setPalette(pal);
    RECT rc = m_rcItem;
    rc.left += m_rcTextPadding.left + m_nBorderSize;
    rc.top += m_rcTextPadding.top + m_nBorderSize;
    rc.right -= m_rcTextPadding.right + m_nBorderSize;
    rc.bottom -= m_rcTextPadding.bottom + m_nBorderSize;
    PlaceNative(e, this, rc, FirstShow::Pending(e->window()));
}

void CEditUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    if (manager != m_pManager) {
        ReleaseNative();
        m_native->order = NextAttachOrder();
    }
    CLabelUI::SetManager(manager, parent, init);
    if (IsVisible())
        CreateNative();
}

void CEditUI::ReleaseNative()
{
    if (!m_native)
        return;
    // A wait for the window's first show is the old window's.
    m_native->guard = std::make_shared<char>();
    m_native->waiting = false;
    if (m_native->edit) {
        QLineEdit* e = m_native->edit;
        m_native->edit = nullptr;
        delete m_native->watcher.data();
        e->hide();
        e->deleteLater();
    }
}

void CEditUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    CLabelUI::SetPos(rc, bNeedInvalidate);
    SyncNative();
}

void CEditUI::SetVisible(bool visible)
{
    CLabelUI::SetVisible(visible);
    SyncNative();
}

void CEditUI::SetInternVisible(bool visible)
{
    CLabelUI::SetInternVisible(visible);
    SyncNative();
}

void CEditUI::SetEnabled(bool enable)
{
    CLabelUI::SetEnabled(enable);
    SyncNative();
}

void CEditUI::SetFocus()
{
    CLabelUI::SetFocus();
    if (Editor())
        m_native->edit->setFocus(Qt::OtherFocusReason);
}

void CEditUI::SetTabStop(bool tabStop)
{
    m_bTabStop = tabStop;
    if (m_native->edit)
        m_native->edit->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

void CEditUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    const std::wstring_view name = pName;
    if (name == L"tabstop")
        SetTabStop(ParseBool(pValue));
    else if (name == L"readonly")
        SetReadOnly(ParseBool(pValue));
    else if (name == L"password")
        SetPasswordMode(ParseBool(pValue));
    else if (name == L"maxchar")
        SetMaxChar(static_cast<int>(ParseLong(pValue)));
    else if (name == L"prompttext" || name == L"tipvalue")
        SetPromptText(pValue);
    else if (name == L"normalimage" || name == L"hotimage" || name == L"focusedimage" || name == L"disabledimage")
        SetBkImage(pValue);
    else
        CLabelUI::SetAttribute(pName, pValue);
    SyncNative();
}

void CEditUI::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_SETFOCUS && Editor() && !m_native->edit->hasFocus())
        m_native->edit->setFocus(Qt::OtherFocusReason);
    CLabelUI::DoEvent(event);
}

void CEditUI::PaintText(HDC hDC)
{
    // The native editor shows the text while attached.
    if (m_native->edit)
        return;
    std::wstring saved = m_sText;
    if (m_bPasswordMode)
        m_sText.assign(saved.size(), L'*');
    CLabelUI::PaintText(hDC);
    m_sText = saved;
}

// ---------------------------------------------------------------------------

namespace {

// Embedded objects are characters with this object type; the property holds
// the key of the object in the box's table.
constexpr int kObjectType = QTextFormat::UserObject + 1;
constexpr int kObjectKey = QTextFormat::UserProperty + 1;

struct EmbeddedObject {
    std::shared_ptr<IRichEditObject> object;
    DWORD user = 0;
};

// Sizes and draws the embedded objects of one document.
class ObjectHandler : public QObject, public QTextObjectInterface {
public:
    explicit ObjectHandler(QObject* parent) : QObject(parent) {}
    // The document layout finds the interface by cast (what moc would write).
    void* qt_metacast(const char* name) override
    {
        if (name && std::strcmp(name, qobject_interface_iid<QTextObjectInterface*>()) == 0)
            return static_cast<QTextObjectInterface*>(this);
        return QObject::qt_metacast(name);
    }
    std::map<int, EmbeddedObject> objects;
    int nextKey = 1;

    const EmbeddedObject* Find(const QTextFormat& format) const
    {
        auto it = objects.find(format.property(kObjectKey).toInt());
        return it == objects.end() ? nullptr : &it->second;
    }
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override
    {
        const EmbeddedObject* o = Find(format);
        if (!o || !o->object)
            return QSizeF(0, 0);
        const SIZE sz = o->object->GetExtent();
        return QSizeF(sz.cx, sz.cy);
    }
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override
    {
        const EmbeddedObject* o = Find(format);
        if (!o || !o->object)
            return;
        const RECT rc{static_cast<long>(rect.left()), static_cast<long>(rect.top()), static_cast<long>(rect.right()),
                      static_cast<long>(rect.bottom())};
        o->object->Draw(painter, rc);
    }
};

// The windows that take the files dropped on rich edit boxes (user-interface
// thread only).
std::map<const CRichEditUI*, HWND>& DropTargets()
{
    static std::map<const CRichEditUI*, HWND> targets;
    return targets;
}

HWND RichEditDropTarget(const CRichEditUI* edit)
{
    const auto found = DropTargets().find(edit);
    return found == DropTargets().end() ? nullptr : found->second;
}

// The native editor of a rich edit: paste, drop, copy, cut and the context
// menu go to the box's callback first when it has one.
class RichNativeEdit : public QPlainTextEdit {
public:
    RichNativeEdit(CRichEditUI* owner, QWidget* parent) : QPlainTextEdit(parent), m_owner(owner) {}

protected:
    void insertFromMimeData(const QMimeData* source) override
    {
        IRichEditOleCallback* callback = m_owner->GetOleCallback();
        if (callback && callback->QueryAcceptData(source, m_dropping ? RECO_DROP : RECO_PASTE, true) != win::S_OK)
            return;
        QPlainTextEdit::insertFromMimeData(source);
    }
    void dropEvent(QDropEvent* e) override
    {
        if (HWND target = RichEditDropTarget(m_owner)) {
            const DropFiles drop = DropFilesOf(e->mimeData(), e->proposedAction());
            if (!drop.files.empty()) {
                SendDropFiles(target, drop);
                e->acceptProposedAction();
                return;
            }
        }
        m_dropping = true;
        QPlainTextEdit::dropEvent(e);
        m_dropping = false;
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        IRichEditOleCallback* callback = m_owner->GetOleCallback();
        const bool copy = e->matches(QKeySequence::Copy), cut = e->matches(QKeySequence::Cut);
        if (callback && (copy || cut)) {
            const QTextCursor cursor = textCursor();
            if (callback->GetClipboardData(cursor.selectionStart(), cursor.selectionEnd(),
                                           cut ? RECO_CUT : RECO_COPY) != win::E_NOTIMPL) {
                e->accept();
                return;
            }
        }
        QPlainTextEdit::keyPressEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        // As the system's rich edit does: a double-click on an embedded
        // object selects it alone, and the window that hosts the box hears of
        // the click (WM_LBUTTONDBLCLK, the point in window coordinates).
        const QPoint point = e->position().toPoint();
        CPaintManagerUI* pm = m_owner->GetManager();
        const QTextCursor at = cursorForPosition(point);
        for (const int cp : {at.position(), at.position() - 1}) {
            if (!pm || cp < 0 || document()->characterAt(cp) != QChar::ObjectReplacementCharacter)
                continue;
            QTextCursor object(document());
            object.setPosition(cp);
            const QRect before = cursorRect(object);
            object.setPosition(cp + 1, QTextCursor::KeepAnchor);
            if (object.charFormat().objectType() != kObjectType)
                continue;
            QTextCursor end(document());
            end.setPosition(cp + 1);
            const QRect after = cursorRect(end);
            if (point.x() < before.left() || point.x() > after.left() || point.y() < before.top() ||
                point.y() > before.bottom())
                continue;
            setTextCursor(object);
            e->accept();
            const QPoint inWindow = viewport()->mapTo(window(), point);
            win::SendMessage(pm->GetPaintWindow(), WM_LBUTTONDBLCLK, 0,
                             static_cast<LPARAM>(MakeLParamPoint(inWindow.x(), inWindow.y())));
            return;
        }
        QPlainTextEdit::mouseDoubleClickEvent(e);
    }
    void contextMenuEvent(QContextMenuEvent* e) override
    {
        if (IRichEditOleCallback* callback = m_owner->GetOleCallback()) {
            callback->GetContextMenu(POINT{e->globalPos().x(), e->globalPos().y()});
            e->accept();
            return;
        }
        QPlainTextEdit::contextMenuEvent(e);
    }

private:
    CRichEditUI* m_owner;
    bool m_dropping = false;
};

} // namespace

struct CRichEditUI::Native {
    QPointer<QPlainTextEdit> edit;
    QPointer<QObject> watcher;
    QPointer<ObjectHandler> objects;
    bool settingText = false;
    quint64 order = 0;
};

CRichEditUI::CRichEditUI()
    : m_native(new Native)
{
}

CRichEditUI::~CRichEditUI()
{
    DropTargets().erase(this);
    CRichEditUI::ReleaseNative();
}

void SetRichEditDropTarget(CRichEditUI* edit, HWND window)
{
    if (!edit)
        return;
    if (window)
        DropTargets()[edit] = window;
    else
        DropTargets().erase(edit);
}

LPCTSTR CRichEditUI::GetClass() const { return L"RichEditUI"; }

void* CRichEditUI::GetInterface(const std::wstring& name)
{
    if (name == L"RichEdit")
        return this;
    return CContainerUI::GetInterface(name);
}

UINT CRichEditUI::GetControlFlags() const { return IsEnabled() ? UIFLAG_SETCURSOR | UIFLAG_TABSTOP : 0; }

std::wstring CRichEditUI::GetText() const
{
    if (Editor())
        return m_native->edit->toPlainText().toStdWString();
    return m_sText;
}

void CRichEditUI::SetText(const std::wstring& text)
{
    m_sText = text;
    if (m_native->edit) {
        m_native->settingText = true;
        m_native->edit->setPlainText(QString::fromStdWString(text));
        m_native->settingText = false;
    }
    Invalidate();
}

std::wstring CRichEditUI::GetTextEx() const
{
    QPlainTextEdit* e = Editor();
    if (!e) {
        std::wstring text = m_sText;
        for (wchar_t& c : text)
            if (c == L'\n')
                c = L'\r';
        return text;
    }
    QTextDocument* doc = e->document();
    QString text;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (block != doc->begin())
            text += QLatin1Char('\r');
        text += block.text();
    }
    text.replace(QChar::LineSeparator, QChar(0x0B));
    return text.toStdWString();
}

int CRichEditUI::GetLineCount() const
{
    if (Editor()) {
        QTextDocument* doc = m_native->edit->document();
        int lines = 0;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            lines += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
        return std::max(1, lines);
    }
    int lines = 1;
    for (wchar_t ch : m_sText)
        if (ch == L'\n')
            ++lines;
    return lines;
}

void CRichEditUI::SetReadOnly(bool readOnly)
{
    m_bReadOnly = readOnly;
    SyncNative();
}

void CRichEditUI::SetPromptText(const std::wstring& prompt)
{
    m_sPrompt = prompt;
    SyncNative();
}

void CRichEditUI::SetSelAll()
{
    if (Editor())
        m_native->edit->selectAll();
}

void CRichEditUI::SetTextColor(DWORD color)
{
    m_dwTextColor = color;
    SyncNative();
}

QWidget* CRichEditUI::GetNativeWidget() const { return Editor(); }

QPlainTextEdit* CRichEditUI::Editor() const
{
    if (!m_native->edit)
        const_cast<CRichEditUI*>(this)->CreateNative();
    return m_native->edit;
}

void CRichEditUI::GetSel(long& start, long& end) const
{
    start = end = 0;
    if (!Editor())
        return;
    const QTextCursor cursor = m_native->edit->textCursor();
    start = cursor.selectionStart();
    end = cursor.selectionEnd();
}

void CRichEditUI::SetSel(long start, long end)
{
    QPlainTextEdit* e = Editor();
    if (!e)
        return;
    const int last = e->document()->characterCount() - 1;
    auto clamp = [last](long v) { return static_cast<int>(v < 0 || v > last ? last : v); };
    QTextCursor cursor(e->document());
    cursor.setPosition(clamp(start));
    cursor.setPosition(clamp(end), QTextCursor::KeepAnchor);
    e->setTextCursor(cursor);
}

void CRichEditUI::ReplaceSel(const std::wstring& text)
{
    if (!Editor())
        return;
    QString qtext = QString::fromStdWString(text);
    qtext.replace(QChar(0x0B), QChar::LineSeparator);
    m_native->edit->textCursor().insertText(qtext);
}

void CRichEditUI::SetOleCallback(std::shared_ptr<IRichEditOleCallback> callback)
{
    m_oleCallback = std::move(callback);
}

bool CRichEditUI::CanHoldObjects() const { return Editor() && m_native->objects; }

bool CRichEditUI::InsertObject(std::shared_ptr<IRichEditObject> object, DWORD user)
{
    if (!object || !CanHoldObjects())
        return false;
    ObjectHandler* handler = m_native->objects;
    const int key = handler->nextKey++;
    handler->objects[key] = EmbeddedObject{std::move(object), user};
    QTextCharFormat format;
    format.setObjectType(kObjectType);
    format.setProperty(kObjectKey, key);
    QTextCursor cursor = m_native->edit->textCursor();
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
    m_native->edit->setTextCursor(cursor);
    return true;
}

int CRichEditUI::GetObjectCount() const
{
    int count = 0;
    RichEditObjectInfo info;
    while (GetObject(count, info))
        ++count;
    return count;
}

bool CRichEditUI::GetObject(int index, RichEditObjectInfo& info) const
{
    QPlainTextEdit* e = Editor();
    ObjectHandler* handler = m_native->objects;
    if (!e || !handler || index < 0)
        return false;
    long selStart = 0, selEnd = 0;
    GetSel(selStart, selEnd);
    int seen = 0;
    for (QTextBlock block = e->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().objectType() != kObjectType)
                continue;
            const QString text = fragment.text();
            for (int i = 0; i < text.size(); ++i) {
                if (text[i] != QChar::ObjectReplacementCharacter || seen++ != index)
                    continue;
                const EmbeddedObject* o = handler->Find(fragment.charFormat());
                info = RichEditObjectInfo();
                info.cp = fragment.position() + i;
                info.object = o ? o->object : nullptr;
                info.user = o ? o->user : 0;
                info.selected = selStart < selEnd && info.cp >= selStart && info.cp < selEnd;
                QTextCursor at(e->document());
                at.setPosition(static_cast<int>(info.cp));
                const QRect before = e->cursorRect(at);
                at.setPosition(static_cast<int>(info.cp) + 1);
                const QRect after = e->cursorRect(at);
                if (e->isVisible() && after.top() == before.top() && after.left() > before.left()) {
                    const QPoint origin = e->viewport()->mapTo(e->parentWidget(), QPoint(0, 0));
                    const SIZE sz = info.object ? info.object->GetExtent() : SIZE();
                    info.rc.left = origin.x() + before.left();
                    info.rc.right = origin.x() + after.left();
                    info.rc.bottom = origin.y() + before.bottom() + 1;
                    info.rc.top = info.rc.bottom - std::max<long>(sz.cy, 1);
                }
                return true;
            }
        }
    }
    return false;
}

void CRichEditUI::SyncNative()
{
    QPlainTextEdit* e = m_native->edit;
    if (!e) {
        // Shown for the first time.
        if (m_pManager && IsVisible())
            CreateNative();
        return;
    }
    e->setReadOnly(m_bReadOnly);
    e->setPlaceholderText(QString::fromStdWString(m_sPrompt));
    e->setEnabled(IsEnabled());
    if (m_pManager)
        e->setFont(m_pManager->GetFont(m_iFont));
    QPalette pal = e->palette();
    pal.setColor(QPalette::Text, QColor::fromRgba(m_dwTextColor ? m_dwTextColor : 0xFF000000));
    pal.setColor(QPalette::Base, m_dwBackColor ? QColor::fromRgba(m_dwBackColor) : QColor(Qt::white));
    e->setPalette(pal);
    PlaceNative(e, this, ContentRect(), false);
}

void CRichEditUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    if (manager != m_pManager) {
        ReleaseNative();
        m_native->order = NextAttachOrder();
    }
    CContainerUI::SetManager(manager, parent, init);
    if (IsVisible())
        CreateNative();
}

void CRichEditUI::CreateNative()
{
    if (m_native->edit || !m_pManager || !m_pManager->GetHostWidget() || !OnUiThread())
        return;
    CCaretRest::Install();
    auto* edit = new RichNativeEdit(this, m_pManager->GetHostWidget());
    edit->setFrameShape(QFrame::NoFrame);
    edit->setFocusPolicy(Qt::ClickFocus);
    m_native->edit = edit;
    auto* watcher = new NativeWatcher(this, edit);
    m_native->watcher = watcher;
    auto* handler = new ObjectHandler(edit);
    edit->document()->documentLayout()->registerHandler(kObjectType, handler);
    m_native->objects = handler;
    // A new editor is empty (see CEditUI::CreateNative).
    if (!m_sText.empty()) {
        m_native->settingText = true;
        edit->setPlainText(QString::fromStdWString(m_sText));
        m_native->settingText = false;
    }
    QObject::connect(edit, &QPlainTextEdit::textChanged, watcher, [this]() {
        if (m_native->settingText)
            return;
        QString t = m_native->edit->toPlainText();
        if (m_iLimitText > 0 && t.size() > m_iLimitText) {
            m_native->settingText = true;
            m_native->edit->setPlainText(t.left(m_iLimitText));
            m_native->edit->moveCursor(QTextCursor::End);
            m_native->settingText = false;
            t = m_native->edit->toPlainText();
        }
        m_sText = t.toStdWString();
        if (m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
    });
    JoinFocusChain(edit, m_native->order);
    SyncNative();
}

void CRichEditUI::ReleaseNative()
{
    if (m_native && m_native->edit) {
        QPlainTextEdit* e = m_native->edit;
        m_sText = e->toPlainText().toStdWString();
        m_native->edit = nullptr;
        delete m_native->watcher.data();
        e->hide();
        e->deleteLater();
    }
}

void CRichEditUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    CControlUI::SetPos(rc, bNeedInvalidate);
    SyncNative();
}

void CRichEditUI::SetVisible(bool visible)
{
    CContainerUI::SetVisible(visible);
    SyncNative();
}

void CRichEditUI::SetInternVisible(bool visible)
{
    CContainerUI::SetInternVisible(visible);
    SyncNative();
}

void CRichEditUI::SetEnabled(bool enable)
{
    CContainerUI::SetEnabled(enable);
    SyncNative();
}

void CRichEditUI::SetFocus()
{
    CContainerUI::SetFocus();
    if (Editor())
        m_native->edit->setFocus(Qt::OtherFocusReason);
}

void CRichEditUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    const std::wstring_view name = pName;
    if (name == L"readonly")
        SetReadOnly(ParseBool(pValue));
    else if (name == L"prompttext" || name == L"tipvalue")
        SetPromptText(pValue);
    else if (name == L"textcolor")
        SetTextColor(ParseColor(pValue));
    else if (name == L"font")
        m_iFont = static_cast<int>(ParseLong(pValue, -1));
    else if (name == L"want return" || name == L"wantreturn")
        m_bWantReturn = ParseBool(pValue);
    else if (name == L"maxchar")
        m_iLimitText = static_cast<int>(ParseLong(pValue));
    else
        CContainerUI::SetAttribute(pName, pValue);
    SyncNative();
}

// ---------------------------------------------------------------------------

LPCTSTR CHotKeyUI::GetClass() const { return L"HotKeyUI"; }

void* CHotKeyUI::GetInterface(const std::wstring& name)
{
    if (name == L"HotKey")
        return this;
    return CLabelUI::GetInterface(name);
}

UINT CHotKeyUI::GetControlFlags() const { return IsEnabled() ? UIFLAG_TABSTOP : 0; }

void CHotKeyUI::GetHotKey(WORD& vk, WORD& modifiers) const
{
    vk = m_wVirtualKey;
    modifiers = m_wModifiers;
}

void CHotKeyUI::SetHotKey(WORD vk, WORD modifiers)
{
    m_wVirtualKey = vk;
    m_wModifiers = modifiers;
    SetText(KeyText(vk, modifiers));
}

std::wstring CHotKeyUI::KeyText(WORD vk, WORD modifiers)
{
    if (vk == 0)
        return L"无";
    std::wstring s;
    if (modifiers & HOTKEYF_CONTROL)
        s += L"Ctrl + ";
    if (modifiers & HOTKEYF_SHIFT)
        s += L"Shift + ";
    if (modifiers & HOTKEYF_ALT)
        s += L"Alt + ";
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        s += static_cast<wchar_t>(vk);
    else if (vk >= VK_F1 && vk < VK_F1 + 12)
        s += FormatW(L"F%d", vk - VK_F1 + 1);
    else
        s += FormatW(L"0x%02X", vk);
    return s;
}

void CHotKeyUI::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_KEYDOWN || event.Type == UIEVENT_SYSKEY) {
        UINT vk = event.chKey;
        if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU)
            return;
        if (vk == VK_BACK || vk == VK_DELETE) {
            SetHotKey(0, 0);
        } else {
            SetHotKey(static_cast<WORD>(vk), static_cast<WORD>(event.wKeyState));
        }
        return;
    }
    if (event.Type == UIEVENT_BUTTONDOWN) {
        SetFocus();
        return;
    }
    CLabelUI::DoEvent(event);
}

// ---------------------------------------------------------------------------

CDateTimeUI::CDateTimeUI()
{
    QDate today = QDate::currentDate();
    m_date = DuiDate{today.year(), today.month(), today.day()};
    m_sText = FormatW(L"%04d-%02d-%02d", m_date.year, m_date.month, m_date.day);
}

LPCTSTR CDateTimeUI::GetClass() const { return L"DateTimeUI"; }

void* CDateTimeUI::GetInterface(const std::wstring& name)
{
    if (name == L"DateTime")
        return this;
    return CLabelUI::GetInterface(name);
}

void CDateTimeUI::SetDate(const DuiDate& date, bool bNotify)
{
    m_date = date;
    SetText(FormatW(L"%04d-%02d-%02d", date.year, date.month, date.day));
    if (bNotify && m_pManager) {
        DuiDate copy = m_date;
        m_pManager->SendNotify(this, DUI_MSGTYPE_DATETIMESELECT, 0, reinterpret_cast<LPARAM>(&copy));
    }
}

void CDateTimeUI::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_BUTTONUP && IsEnabled() && PtInRect(m_rcItem, event.ptMouse) && m_pManager &&
        m_pManager->GetHostWidget() && !m_popup) {
        auto* cal = new QCalendarWidget;
        cal->setWindowFlags(Qt::Popup);
        cal->setAttribute(Qt::WA_DeleteOnClose);
        cal->setSelectedDate(QDate(m_date.year, m_date.month, m_date.day));
        QObject::connect(cal, &QCalendarWidget::clicked, cal, [this, cal](const QDate& d) {
            cal->close();
            SetDate(DuiDate{d.year(), d.month(), d.day()}, true);
        });
        cal->move(m_pManager->GetHostWidget()->mapToGlobal(QPoint(m_rcItem.left, m_rcItem.bottom)));
        m_popup = cal;
        cal->show();
        return;
    }
    if (event.Type == UIEVENT_BUTTONDOWN)
        return;
    CLabelUI::DoEvent(event);
}

} // namespace DuiLib
