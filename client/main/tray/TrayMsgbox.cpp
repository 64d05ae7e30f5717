#include "main/tray/TrayMsgbox.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "main/MainFrameMessages.h"
#include "main/tray/TrayIcon.h"

#include <win/MessageWindow.h>
#include <win/Shell.h>

#include <glog/logging.h>

#include <QFile>

#include <algorithm>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace DuiLib {

namespace {

const wchar_t kRowPrefix[] = L"TrayTreefix_";
const wchar_t kDefaultAvatar[] = L"tray/image/tray_avatar.png";

// Pinned rows stay on top; within each part the newest row comes first.
int CompareItemTime(UINT_PTR first, UINT_PTR second, UINT_PTR)
{
    auto* a = reinterpret_cast<CTreeElementUI*>(first);
    auto* b = reinterpret_cast<CTreeElementUI*>(second);
    if (a->GetTag() != b->GetTag())
        return b->GetTag() > a->GetTag() ? 1 : 0;
    CTrayItemUI* ia = CTrayMsgTree::ItemOf(a);
    CTrayItemUI* ib = CTrayMsgTree::ItemOf(b);
    if (!ia || !ib)
        return 0;
    return ib->GetTime() > ia->GetTime() ? 1 : 0;
}

} // namespace

std::wstring TrayCountText(int count)
{
    if (count <= 0)
        return std::wstring();
    if (count > 99)
        return L"99+";
    return std::to_wstring(count);
}

int64_t JoinTime(int low, int high)
{
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                static_cast<uint32_t>(low));
}

// ---- the row ------------------------------------------------------------------------------

void* CTrayItemUI::GetInterface(const std::wstring& name)
{
    if (name == L"TrayItem")
        return this;
    return CControlUI::GetInterface(name);
}

void CTrayItemUI::SetAttribute(LPCTSTR name, LPCTSTR value)
{
    if (std::wstring(name) == L"notifications") {
        m_notifications = value;
        return;
    }
    CControlUI::SetAttribute(name, value);
}

void CTrayItemUI::SetAvatar(const std::wstring& path)
{
    m_avatarPath = path;
    m_avatar = QImage();
    QFile file(QString::fromStdWString(path));
    if (path.empty() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    if (!bytes.isEmpty())
        m_avatar.loadFromData(bytes);
    Invalidate();
}

void CTrayItemUI::DoPaint(HDC hDC, const RECT& rcPaint)
{
    CControlUI::DoPaint(hDC, rcPaint);
    const RECT rc = GetPos();
    const int side = (rc.bottom - rc.top) - 10;
    if (side <= 0)
        return;
    QPainter& p = *hDC;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QRect avatar(rc.left + 5, rc.top + 5, side, side);
    QImage picture = m_avatar;
    if (picture.isNull())
        picture = CRenderEngine::LoadImage(kDefaultAvatar, GetManager());
    if (!picture.isNull()) {
        QPainterPath clip;
        clip.addRoundedRect(avatar, 4, 4);
        p.setClipPath(clip);
        p.drawImage(avatar, picture);
        p.setClipping(false);
    }
    CPaintManagerUI* pm = GetManager();
    QFont nameFont = pm ? pm->GetFont(0) : p.font();
    const int textLeft = avatar.right() + 1 + 5;
    const int textRight = rc.right - 5;
    const std::wstring countText = GetCountText();
    QFont badgeFont = pm ? pm->GetFont(1) : nameFont;
    int badgeWidth = 0;
    if (!countText.empty())
        badgeWidth = QFontMetrics(badgeFont).horizontalAdvance(QString::fromStdWString(countText)) > 16 ? 32 : 16;
    const QRect nameRect(textLeft, avatar.top(), textRight - textLeft - badgeWidth - 4, side / 2);
    p.setFont(nameFont);
    p.setPen(QColor::fromRgba(0xFF3A3A3A));
    const QString name = QFontMetrics(nameFont).elidedText(QString::fromStdWString(m_name), Qt::ElideRight,
                                                           nameRect.width());
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    if (!m_text.empty()) {
        const QRect textRect(textLeft, avatar.top() + side / 2, textRight - textLeft, side - side / 2);
        p.setPen(QColor::fromRgba(0xFFB6B6B6));
        const QString text = QFontMetrics(nameFont).elidedText(QString::fromStdWString(m_text), Qt::ElideRight,
                                                               textRect.width());
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    if (!countText.empty()) {
        const QRect badge(rc.right - 5 - badgeWidth, rc.top + 5, badgeWidth, 16);
        const RECT badgeRect{badge.left(), badge.top(), badge.left() + badge.width(), badge.top() + badge.height()};
        if (!m_notifications.empty())
            CRenderEngine::DrawImageString(hDC, pm, badgeRect, badgeRect, m_notifications);
        p.setFont(badgeFont);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, QString::fromStdWString(countText));
    }
    p.restore();
}

// ---- the tree -----------------------------------------------------------------------------

CTrayMsgTree::CTrayMsgTree(CTreeLayoutUI* tree) : m_tree(tree) {}

CControlUI* CTrayMsgTree::CreateControl(LPCTSTR pstrClass)
{
    if (std::wstring(pstrClass) == L"RecentItem")
        return new CTrayItemUI;
    return nullptr;
}

std::wstring CTrayMsgTree::RowName(int type, int key)
{
    return kRowPrefix + std::to_wstring(type) + L"_" + std::to_wstring(key);
}

bool CTrayMsgTree::ParseRowName(const std::wstring& name, int& type, int& key)
{
    const std::wstring prefix = kRowPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::wstring rest = name.substr(prefix.size());
    const size_t sep = rest.find(L'_');
    if (sep == std::wstring::npos || sep == 0 || sep + 1 >= rest.size())
        return false;
    try {
        type = std::stoi(rest.substr(0, sep));
        key = std::stoi(rest.substr(sep + 1));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

CTreeElementUI* CTrayMsgTree::AddItem(int type, int key, bool insert, bool pinned)
{
    if (!m_tree)
        return nullptr;
    CControlUI* built = m_builder.HasMarkup() ? m_builder.Create(this, m_tree->GetManager())
                                              : m_builder.Create(L"item/TrayItemNode.xml", this, m_tree->GetManager());
    auto* row = dynamic_cast<CTreeElementUI*>(built);
    if (!row) {
        delete built;
        return nullptr;
    }
    row->SetName(RowName(type, key));
    row->SetTag(pinned ? 1 : 0);
    // The place among the rows: pinned rows lead.
    int firstUnpinned = m_tree->GetNodeCount();
    for (int i = 0; i < m_tree->GetNodeCount(); ++i) {
        if (m_tree->GetNodeAt(i)->GetTag() == 0) {
            firstUnpinned = i;
            break;
        }
    }
    int index;
    if (insert)
        index = pinned ? 0 : firstUnpinned;
    else
        index = pinned ? firstUnpinned : m_tree->GetNodeCount();
    if (!m_tree->InsertNode(row, index)) {
        delete row;
        return nullptr;
    }
    return row;
}

bool CTrayMsgTree::RemoveItem(int type, int key)
{
    CTreeElementUI* row = FindItem(type, key);
    return row && m_tree->RemoveNode(row);
}

void CTrayMsgTree::RemoveAll()
{
    if (m_tree)
        m_tree->RemoveAllNodes();
}

CTreeElementUI* CTrayMsgTree::GetFirstItem() const
{
    return m_tree && m_tree->GetNodeCount() > 0 ? m_tree->GetNodeAt(0) : nullptr;
}

CTreeElementUI* CTrayMsgTree::FindItem(int type, int key) const
{
    if (!m_tree)
        return nullptr;
    const std::wstring name = RowName(type, key);
    for (int i = 0; i < m_tree->GetNodeCount(); ++i) {
        CTreeElementUI* row = m_tree->GetNodeAt(i);
        if (row->GetName() == name)
            return row;
    }
    return nullptr;
}

int CTrayMsgTree::GetCount() const { return m_tree ? m_tree->GetNodeCount() : 0; }

CTrayItemUI* CTrayMsgTree::ItemOf(CTreeElementUI* row)
{
    if (!row || !row->GetNodeData())
        return nullptr;
    CHorizontalLayoutUI* data = row->GetNodeData();
    for (int i = 0; i < data->GetCount(); ++i) {
        if (auto* item = dynamic_cast<CTrayItemUI*>(data->GetItemAt(i)))
            return item;
    }
    return nullptr;
}

bool CTrayMsgTree::SetItemName(CTreeElementUI* row, const std::wstring& name)
{
    CTrayItemUI* item = ItemOf(row);
    if (item)
        item->SetName(name);
    return item != nullptr;
}

bool CTrayMsgTree::SetItemText(CTreeElementUI* row, const std::wstring& text)
{
    CTrayItemUI* item = ItemOf(row);
    if (item)
        item->SetText(text);
    return item != nullptr;
}

bool CTrayMsgTree::SetItemAvatar(CTreeElementUI* row, const std::wstring& path)
{
    CTrayItemUI* item = ItemOf(row);
    if (item)
        item->SetAvatar(path);
    return item != nullptr;
}

bool CTrayMsgTree::SetItemCount(CTreeElementUI* row, int count)
{
    CTrayItemUI* item = ItemOf(row);
    if (item)
        item->SetCount(count);
    return item != nullptr;
}

bool CTrayMsgTree::SetItemTime(CTreeElementUI* row, int64_t time)
{
    CTrayItemUI* item = ItemOf(row);
    if (item)
        item->SetTime(time);
    return item != nullptr;
}

bool CTrayMsgTree::SetItemAll(CTreeElementUI* row, const std::wstring& name, const std::wstring& text,
                              const std::wstring& avatar, int count, int64_t time)
{
    CTrayItemUI* item = ItemOf(row);
    if (!item)
        return false;
    item->SetName(name);
    item->SetText(text);
    item->SetAvatar(avatar);
    item->SetCount(count);
    item->SetTime(time);
    return true;
}

void CTrayMsgTree::PinItem(CTreeElementUI* row)
{
    if (!row || row->GetTag() != 0)
        return;
    row->SetTag(1);
    m_tree->MoveNode(row, 0);
}

void CTrayMsgTree::Sort()
{
    if (m_tree)
        m_tree->SortNodes(CompareItemTime, 0);
}

// ---- placement ----------------------------------------------------------------------------

TrayEdge TrayEdgeOf(const win::ScreenRect& icon, const win::ScreenRect& screen)
{
    if (icon.IsEmpty() || screen.IsEmpty())
        return TrayEdge::Unknown;
    const int width = screen.right - screen.left, height = screen.bottom - screen.top;
    const int cx = (icon.left + icon.right) / 2 - screen.left, cy = (icon.top + icon.bottom) / 2 - screen.top;
    // The panel lies along the edge the icon is nearest to.
    const int distances[] = {cx, cy, width - cx, height - cy};
    const TrayEdge edges[] = {TrayEdge::Left, TrayEdge::Top, TrayEdge::Right, TrayEdge::Bottom};
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (distances[i] < distances[best])
            best = i;
    return edges[best];
}

bool PlaceTrayBox(TrayEdge edge, const win::ScreenRect& panel, const win::ScreenRect& screen, int x, int y,
                  int rows, int& left, int& top)
{
    const int height = std::min(rows, int(CZelkTrayMsgboxFrame::kMaxRows)) * CZelkTrayMsgboxFrame::kRowHeight +
                       CZelkTrayMsgboxFrame::kExtraHeight;
    switch (edge) {
    case TrayEdge::Left:
        left = panel.right;
        top = screen.bottom - height;
        return true;
    case TrayEdge::Right:
        left = panel.left - CZelkTrayMsgboxFrame::kWidth;
        top = screen.bottom - height;
        return true;
    case TrayEdge::Bottom:
        left = x;
        top = y - rows * CZelkTrayMsgboxFrame::kRowHeight - CZelkTrayMsgboxFrame::kExtraHeight - 3;
        return true;
    default:
        return false;
    }
}

// ---- the box ------------------------------------------------------------------------------

CZelkTrayMsgboxFrame::CZelkTrayMsgboxFrame(CTrayIcon* owner, std::shared_ptr<INoticeContext> context)
    : m_owner(owner), m_context(std::move(context)), m_alive(std::make_shared<bool>(true))
{
}

CZelkTrayMsgboxFrame::~CZelkTrayMsgboxFrame()
{
    *m_alive = false;
    if (m_signalConnected) {
        Zelk::ZelkRoster::GetInstance()->SignalUserIconChanged.disconnect(this);
        m_signalConnected = false;
    }
    if (m_hWnd)
        win::KillTimer(m_hWnd, kHoverTimer);
}

bool CZelkTrayMsgboxFrame::CreateBox(HWND parent)
{
    if (!Create(parent, L"ZelkTrayMsgboxFrame", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_TOOLWINDOW | WS_EX_TOPMOST))
        return false;
    ShowWindow(false, false);
    UpdateSize();
    Reposition();
    UpdateFlash();
    return true;
}

void CZelkTrayMsgboxFrame::InitWindow()
{
    m_title = FindControl<CLabelUI>(L"label_title_username");
    if (auto* tree = FindControl<CTreeLayoutUI>(L"tree_msgbox"))
        m_tree = std::make_unique<CTrayMsgTree>(tree);
    // The hover check runs only while the box shows (ShowAt): an idle client
    // is not woken twenty times a second for a box nobody sees.
    Zelk::ZelkRoster::GetInstance()->SignalUserIconChanged.connect(this,
                                                                   &CZelkTrayMsgboxFrame::OnSignalUserIconChanged);
    m_signalConnected = true;
}

void CZelkTrayMsgboxFrame::OnFinalMessage(HWND)
{
    if (m_signalConnected) {
        Zelk::ZelkRoster::GetInstance()->SignalUserIconChanged.disconnect(this);
        m_signalConnected = false;
    }
}

LRESULT CZelkTrayMsgboxFrame::OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (w == kHoverTimer) {
        OnHoverTimer();
        bHandled = true;
        return 0;
    }
    return WindowImplBase::OnTimer(msg, w, l, bHandled);
}

LRESULT CZelkTrayMsgboxFrame::OnMouseMove(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    m_mouseInside = true;
    return WindowImplBase::OnMouseMove(msg, w, l, bHandled);
}

HWND CZelkTrayMsgboxFrame::MainWnd() const { return m_owner ? m_owner->GetMainWnd() : nullptr; }

void CZelkTrayMsgboxFrame::SetRow(CTreeElementUI* row, int type, int key, const std::wstring& name,
                                  const std::wstring& text, int count, int64_t time)
{
    const std::wstring avatar = m_context ? m_context->GetSessionIcon(type, key) : std::wstring();
    m_tree->SetItemAll(row, name, text, avatar, count, time);
}

bool CZelkTrayMsgboxFrame::UpdateTrayMsg(int type, int key, int timeLow, int timeHigh, const std::wstring& name,
                                         const std::wstring& text, int count, bool insert, bool pinned)
{
    if (!m_tree)
        return false;
    const int64_t time = JoinTime(timeLow, timeHigh);
    if (count < 0) {
        LOG(INFO) << "==>CZelkTrayMsgboxFrame::UpdateTrayMsg:" << "[nSessionType:" << type << "]" << "[nKey:" << key
                  << "]" << "[llTimer:" << time << "]" << "[iCount:" << count << "]";
        RemoveItem(type, key);
    } else if (count > 0) {
        CTreeElementUI* row = m_tree->FindItem(type, key);
        if (!row)
            row = m_tree->AddItem(type, key, insert, pinned);
        else if (pinned)
            m_tree->PinItem(row);
        if (row) {
            SetRow(row, type, key, name, text, count, time);
            m_tree->Sort();
        }
    } else {
        RemoveItem(type, key);
    }
    if (IsVisible()) {
        UpdateSize();
        Reposition();
    }
    UpdateFlash();
    return true;
}

void CZelkTrayMsgboxFrame::UpdateTrayMsgList(const std::vector<TrayMsgItem>& items)
{
    if (!m_tree)
        return;
    bool changed = false, sort = false;
    for (const TrayMsgItem& item : items) {
        if (item.unreadCount < 0) {
            LOG(INFO) << "==>CZelkTrayMsgboxFrame::UpdateTrayMsg:" << "[nSessionType:" << item.sessionType << "]"
                      << "[nKey:" << item.key << "]" << "[llTimer:"
                      << JoinTime(item.activeTimeLow, item.activeTimeHigh) << "]" << "[iCount:" << item.unreadCount
                      << "]";
            changed |= m_tree->RemoveItem(item.sessionType, item.key);
        } else if (item.unreadCount > 0) {
            CTreeElementUI* row = m_tree->FindItem(item.sessionType, item.key);
            if (!row)
                row = m_tree->AddItem(item.sessionType, item.key, true, item.atFlag != 0);
            else if (item.atFlag != 0)
                m_tree->PinItem(row);
            if (!row)
                continue;
            SetRow(row, item.sessionType, item.key, item.name, item.text, item.unreadCount,
                   JoinTime(item.activeTimeLow, item.activeTimeHigh));
            changed = sort = true;
        } else {
            changed |= m_tree->RemoveItem(item.sessionType, item.key);
        }
    }
    if (sort)
        m_tree->Sort();
    if (changed && IsVisible()) {
        UpdateSize();
        Reposition();
    }
    if (changed)
        UpdateFlash();
}

bool CZelkTrayMsgboxFrame::RemoveSession(int type, int key) { return RemoveItem(type, key); }

bool CZelkTrayMsgboxFrame::RemoveItem(int type, int key)
{
    if (m_tree && m_tree->RemoveItem(type, key)) {
        UpdateSize();
        Reposition();
    }
    // A session read or opened: the badge follows the rows that are left,
    // also when the session had none (a session without notices sets the
    // badge by its own count, and nothing else takes it away).
    UpdateFlash();
    return false;
}

CTreeElementUI* CZelkTrayMsgboxFrame::FindItem(int type, int key) const
{
    return m_tree ? m_tree->FindItem(type, key) : nullptr;
}

int CZelkTrayMsgboxFrame::GetBoxHeight() const
{
    const int rows = m_tree ? m_tree->GetCount() : 0;
    return std::min(rows, int(kMaxRows)) * kRowHeight + kExtraHeight;
}

void CZelkTrayMsgboxFrame::UpdateSize()
{
    if (!m_hWnd)
        return;
    const RECT rc = GetWindowRect();
    MoveWindow(rc.left, rc.top, kWidth, GetBoxHeight());
}

win::ScreenRect CZelkTrayMsgboxFrame::PanelRect() const
{
    CMsgTrayPos* pos = m_owner ? m_owner->GetTrayPos() : nullptr;
    return pos ? pos->Entry().Geometry() : win::ScreenRect();
}

void CZelkTrayMsgboxFrame::Reposition()
{
    if (!m_hWnd)
        return;
    if (!m_tree || m_tree->GetCount() == 0) {
        HideBox();
        return;
    }
    const win::ScreenRect panel = PanelRect();
    if (panel.IsEmpty())
        return;
    const RECT rc = GetWindowRect();
    MoveWindow(rc.left, panel.top - 3 - GetBoxHeight(), kWidth, GetBoxHeight());
}

void CZelkTrayMsgboxFrame::ShowAt(int x, int y)
{
    if (!m_tree || m_tree->GetCount() == 0 || !m_hWnd)
        return;
    UpdateSize();
    const win::ScreenRect screen = win::GetScreenRect();
    const win::ScreenRect panel = PanelRect();
    int left = 0, top = 0;
    if (PlaceTrayBox(TrayEdgeOf(panel, screen), panel, screen, x, y, m_tree->GetCount(), left, top))
        MoveWindow(left, top, kWidth, GetBoxHeight());
    ShowWindow(true, false);
    win::SetTimer(m_hWnd, kHoverTimer, kHoverPeriodMs);
}

void CZelkTrayMsgboxFrame::HideBox()
{
    if (!m_hWnd)
        return;
    win::KillTimer(m_hWnd, kHoverTimer);
    ShowWindow(false, false);
}

void CZelkTrayMsgboxFrame::SetUserName(const std::wstring& name)
{
    if (m_title)
        m_title->SetText(name);
}

void CZelkTrayMsgboxFrame::UpdateFlash()
{
    if (!m_owner)
        return;
    int type = 0, key = 0;
    CTreeElementUI* first = m_tree ? m_tree->GetFirstItem() : nullptr;
    if (first && CTrayMsgTree::ParseRowName(first->GetName(), type, key)) {
        m_owner->StartFlash(type, key);
        m_owner->SetSessionBadge(true);
    } else {
        m_owner->StopFlash();
        m_owner->SetSessionBadge(false);
    }
}

void CZelkTrayMsgboxFrame::IgnoreAll()
{
    if (m_tree)
        m_tree->RemoveAll();
    if (m_owner)
        m_owner->StopFlash();
    UpdateSize();
    Reposition();
    UpdateFlash();
}

void CZelkTrayMsgboxFrame::OpenItem(CTreeElementUI* row, bool showMain)
{
    int type = 0, key = 0;
    if (!row || !CTrayMsgTree::ParseRowName(row->GetName(), type, key))
        return;
    const HWND main = MainWnd();
    win::PostMessage(main, UM_OPEN_SESSION, static_cast<WPARAM>(type), static_cast<LPARAM>(key));
    if (!showMain)
        return;
    if (IsWindowVisible(main))
        win::SendMessage(main, UM_SHOW_MAINFRAME, 0, 0);
    else
        win::SendMessage(main, UM_SHOW_MAIN_OPEN_SELECTED, 0, 0);
    SetForegroundWindow(main);
}

bool CZelkTrayMsgboxFrame::OpenFirstItem()
{
    CTreeElementUI* first = m_tree ? m_tree->GetFirstItem() : nullptr;
    if (!first)
        return false;
    OpenItem(first, false);
    return true;
}

void CZelkTrayMsgboxFrame::Notify(TNotifyUI& msg)
{
    const std::wstring sender = msg.pSender ? msg.pSender->GetName() : std::wstring();
    if (msg.sType == DUI_MSGTYPE_CLICK && sender == L"btn_ignorealltraymsg") {
        IgnoreAll();
        return;
    }
    if (msg.sType == L"treeclick" && sender == L"tree_msgbox" && m_tree) {
        const POINT pt{GetXLParam(msg.lParam), GetYLParam(msg.lParam)};
        CTreeElementUI* row = m_tree->GetTree()->HitTest(pt);
        if (!row)
            row = m_tree->GetTree()->GetSelectedNode();
        OpenItem(row, true);
        return;
    }
    WindowImplBase::Notify(msg);
}

void CZelkTrayMsgboxFrame::OnHoverTimer()
{
    if (!m_mouseInside)
        return;
    POINT cursor{};
    GetCursorPos(&cursor);
    const RECT rc = GetWindowRect();
    // Edges count as inside.
    if (cursor.x < rc.left || cursor.x > rc.right || cursor.y < rc.top || cursor.y > rc.bottom)
        HideIfNotHovered();
}

void CZelkTrayMsgboxFrame::HideIfNotHovered()
{
    m_mouseInside = false;
    if (!m_owner || !m_owner->IsHovering())
        HideBox();
}

void CZelkTrayMsgboxFrame::OnSignalUserIconChanged(int userId, bool changed)
{
    if (!changed)
        return;
    win::PostToUiWhileAlive(m_alive, [this, userId] {
        CTreeElementUI* row = FindItem(0, userId);
        if (!row || !m_context)
            return;
        const std::wstring path = m_context->GetSessionIcon(0, userId);
        if (!path.empty() && win::FileExists(path))
            m_tree->SetItemAvatar(row, path);
    });
}

} // namespace DuiLib
