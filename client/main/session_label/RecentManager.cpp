#include "main/session_label/RecentManager.h"

#include "ZelkUIGroup.h"

#include <glog/logging.h>

#include <algorithm>

namespace DuiLib {

namespace {

// A node not laid out yet counts this high.
constexpr int kDefaultNodeHeight = 56;

std::wstring StatusImage(int state)
{
    switch (state) {
    case -1: return L"file='share/image/mobile_status.png' dest='3,0,13,18'";
    // The pills' dot (their left square), as the tray menu shows it.
    case 1: return L"file='share/image/sta_leave.png' source='0,0,20,20' dest='0,5,13,18'";
    case 2: return L"file='share/image/sta_busy.png' source='0,0,20,20' dest='0,5,13,18'";
    default: return std::wstring();
    }
}

} // namespace

CRecentManager::CRecentManager(CTreeLayoutUI* tree, Zelk::RecentListModel::Sources sources, Looks looks)
    : m_tree(tree), m_model(std::move(sources)), m_looks(std::move(looks))
{
}

CRecentManager::~CRecentManager() = default;

CControlUI* CRecentManager::CreateControl(LPCTSTR) { return nullptr; }

int CRecentManager::IndexOf(CTreeElementUI* node) const
{
    if (!node || !m_tree)
        return -1;
    int type = 0;
    int key = 0;
    if (!Zelk::RecentListModel::ParseNodeName(node->GetName(), type, key))
        return -1;
    for (size_t i = 0; i < m_model.Size(); ++i) {
        const Zelk::RecentEntry& e = m_model.At(i);
        if (Zelk::RecentListModel::NodeName(e.type, e.key, e.ownPhone) == node->GetName())
            return static_cast<int>(i);
    }
    return -1;
}

CControlUI* CRecentManager::Part(CTreeElementUI* node, const wchar_t* name) const
{
    return node ? node->FindSubControl(name) : nullptr;
}

CTreeElementUI* CRecentManager::AddItem(int type, int key, bool ownPhone)
{
    if (!m_tree)
        return nullptr;
    const std::wstring name = Zelk::RecentListModel::NodeName(type, key, ownPhone);
    CControlUI* built = m_builder.HasMarkup() ? m_builder.Create(this, m_tree->GetManager())
                                              : m_builder.Create(kNodeTemplate, this, m_tree->GetManager());
    auto* node = dynamic_cast<CTreeElementUI*>(built);
    if (!node || m_tree->FindNode(name) || !m_tree->AddNode(node)) {
        delete built;
        LOG(ERROR) << "==>AddItem Failed: [nSessionType=" << type << "][nKey=" << key << "]";
        return nullptr;
    }
    node->SetName(name);
    m_model.Add(type, key, ownPhone);
    return node;
}

CTreeElementUI* CRecentManager::FindItem(int type, int key, bool* ownPhone) const
{
    bool phone = false;
    const int index = m_model.Find(type, key, &phone);
    if (ownPhone)
        *ownPhone = phone;
    if (index < 0 || !m_tree)
        return nullptr;
    return m_tree->FindNode(Zelk::RecentListModel::NodeName(type, key, phone));
}

bool CRecentManager::RemoveItem(int type, int key) { return RemoveNode(FindItem(type, key)); }

bool CRecentManager::RemoveNode(CTreeElementUI* node)
{
    if (!node || !m_tree)
        return false;
    const int index = IndexOf(node);
    if (index >= 0)
        m_model.Remove(static_cast<size_t>(index));
    m_tree->RemoveNode(node);
    return true;
}

CTreeElementUI* CRecentManager::GetSelectedItem() const { return m_tree ? m_tree->GetSelectedNode() : nullptr; }

void CRecentManager::SelectItem(CTreeElementUI* node)
{
    if (!m_tree)
        return;
    m_tree->SelectNode(node);
    if (node && m_tree->GetVerticalScrollBar())
        ScrollToItem(m_tree->GetNodeIndex(node), node->GetPos());
}

int CRecentManager::GetItemSessionType(CTreeElementUI* node) const
{
    int type = 0;
    int key = 0;
    return node && Zelk::RecentListModel::ParseNodeName(node->GetName(), type, key) ? type : 0;
}

int CRecentManager::GetItemKey(CTreeElementUI* node) const
{
    int type = 0;
    int key = 0;
    return node && Zelk::RecentListModel::ParseNodeName(node->GetName(), type, key) ? key : 0;
}

const Quarn::SESSION_INFO* CRecentManager::GetItemData(CTreeElementUI* node) const
{
    const int index = IndexOf(node);
    if (index < 0 || !m_model.At(static_cast<size_t>(index)).hasRecord)
        return nullptr;
    return &m_model.At(static_cast<size_t>(index)).record;
}

std::wstring CRecentManager::GetItemTitle(CTreeElementUI* node) const
{
    CControlUI* title = Part(node, L"lab_title");
    return title ? title->GetText() : std::wstring();
}

std::wstring CRecentManager::GetItemContext(CTreeElementUI* node) const
{
    CControlUI* context = Part(node, L"lab_context");
    return context ? context->GetText() : std::wstring();
}

void CRecentManager::ShowDeleteButton(CTreeElementUI* node, bool show)
{
    if (CControlUI* button = Part(node, L"btn_delrssion"))
        button->SetVisible(show);
}

void CRecentManager::ApplyLine(CTreeElementUI* node, const std::wstring& line, uint32_t colour)
{
    if (auto* context = dynamic_cast<CLabelUI*>(Part(node, L"lab_context"))) {
        context->SetText(line);
        context->SetTextColor(colour);
    }
}

void CRecentManager::SetSessionInfo(CTreeElementUI* node, const Quarn::SESSION_INFO& info, const std::wstring& draft,
                                    bool ownPhone, bool mainVisible)
{
    const auto ids = [&info] {
        return "[sessionid=" + std::to_string(info.sessionID) + "][typeid=" + std::to_string(info.typeID) +
               "][type=" + std::to_string(info.sessionType) + "][creater=" + std::to_string(info.creater) + "]";
    };
    if (!node) {
        LOG(WARNING) << "SetSessionInfo==>pNode=NULL" << ids();
        return;
    }
    const int index = IndexOf(node);
    if (index < 0)
        return;
    const Zelk::RecentEntry before = m_model.At(static_cast<size_t>(index));
    Zelk::RecentNodeLook look;
    node->SetVisible(false);
    if (!m_model.Write(static_cast<size_t>(index), info, draft, node == GetSelectedItem(), mainVisible, look)) {
        node->SetVisible(true);
        LOG(WARNING) << "SetSessionInfo==>nNodeKey!=nSessionKey[nodekey=" << before.key << "][nNodeTyp="
                     << before.type << "]" << ids();
        return;
    }
    const bool phoneLook = ownPhone || (info.sessionType == 0 && info.typeID == info.creater);
    const int presence = info.sessionType == 0 && m_looks.presence ? m_looks.presence(before.key) : 0;
    const std::wstring avatar =
        m_looks.avatar ? m_looks.avatar(info.sessionType, before.key, presence, phoneLook) : std::wstring();

    ApplyLine(node, look.line, look.lineColour);
    if (CControlUI* msgOff = Part(node, L"lab_msg_off"))
        msgOff->SetVisible(look.msgOff);
    if (CControlUI* title = Part(node, L"lab_title")) {
        title->SetText(look.title);
        title->SetToolTip(look.title);
    }
    SetItemIcon(node, avatar);
    if (CControlUI* pinned = Part(node, L"lab_topicon"))
        pinned->SetVisible(look.pinned);
    if (CControlUI* time = Part(node, L"lab_time"))
        time->SetText(look.timeText);
    if (CControlUI* count = Part(node, L"lab_count")) {
        count->SetText(look.badge.text);
        count->SetVisible(look.badge.visible);
        if (look.badge.visible)
            count->SetFixedWidth(look.badge.width);
    }
    node->SetVisible(true);
    node->Invalidate();
    EmitSessionFlags(m_model.At(static_cast<size_t>(index)));
}

void CRecentManager::EmitSessionFlags(const Zelk::RecentEntry& entry) const
{
    if (entry.type == 0)
        return;
    const Zelk::ZelkGroupPtr group = Zelk::ZelkGroup::GetInstance();
    if (entry.record.setTopTime != 0)
        group->SignalSessionTop(entry.type, entry.key, true);
    group->SignalSessionFlag(entry.type, entry.key, entry.record.pMsgOffFlag == 0);
}

void CRecentManager::ShowDraft(CTreeElementUI* node, const std::wstring& draft)
{
    const int index = IndexOf(node);
    if (index < 0)
        return;
    Zelk::RecentNodeLook look;
    m_model.ShowDraft(static_cast<size_t>(index), draft, look);
    ApplyLine(node, look.line, look.lineColour);
    if (CControlUI* time = Part(node, L"lab_time"))
        time->SetText(look.timeText);
    node->SetVisible(true);
    node->Invalidate();
}

void CRecentManager::ShowItemContext(CTreeElementUI* node, const std::wstring& text, bool marked)
{
    const auto first = text.find_first_not_of(L" \t\r\n");
    const auto last = text.find_last_not_of(L" \t\r\n");
    ApplyLine(node, first == std::wstring::npos ? std::wstring() : text.substr(first, last - first + 1),
              marked ? Zelk::kRecentMarkedColour : Zelk::kRecentPlainColour);
}

void CRecentManager::SetItemStatus(CTreeElementUI* node, int state)
{
    CControlUI* status = Part(node, L"lab_status");
    if (!status)
        return;
    status->SetVisible(state != 0 && state != 3);
    status->SetBkImage(StatusImage(state));
}

void CRecentManager::SetItemPresence(CTreeElementUI* node, int state)
{
    if (!node)
        return;
    // While the own computer is offline every person stays grey, whatever
    // comes late (a presence answer, a head picture, a session update); back
    // online, the greyed persons are shown again from what is known then.
    if (m_allGreyed && GetItemSessionType(node) == 0)
        state = 3;
    if (m_looks.avatar)
        SetItemIcon(node, m_looks.avatar(GetItemSessionType(node), GetItemKey(node), state, false));
    SetItemStatus(node, state);
}

void CRecentManager::SetAllOffline()
{
    if (!m_tree)
        return;
    for (int i = 0; i < m_tree->GetNodeCount(); ++i) {
        CTreeElementUI* node = m_tree->GetNodeAt(i);
        if (GetItemSessionType(node) == 0)
            SetItemPresence(node, 3);
    }
    m_allGreyed = true;
}

std::vector<int> CRecentManager::TakeGreyedPersons()
{
    std::vector<int> persons;
    if (!m_allGreyed || !m_tree)
        return persons;
    m_allGreyed = false;
    for (int i = 0; i < m_tree->GetNodeCount(); ++i) {
        CTreeElementUI* node = m_tree->GetNodeAt(i);
        bool ownPhone = false;
        if (GetItemSessionType(node) == 0 && FindItem(0, GetItemKey(node), &ownPhone) == node && !ownPhone)
            persons.push_back(GetItemKey(node));
    }
    return persons;
}

bool CRecentManager::SetItemIcon(CTreeElementUI* node, const std::wstring& path)
{
    if (!node) {
        LOG(WARNING) << "SetItemIcon pNode==NULL";
        return false;
    }
    if (path.empty() || CRenderEngine::ResolveImagePath(path, nullptr).empty()) {
        LOG(WARNING) << "::PathFileExists(" << std::string(path.begin(), path.end()) << ") Return False nKey:"
                     << GetItemKey(node);
        return false;
    }
    CControlUI* icon = Part(node, L"lab_usericon");
    if (!icon)
        return false;
    // A head picture replaced at the same path is read again.
    CPaintManagerUI::RemoveImage(path);
    icon->SetBkImage(path);
    icon->Invalidate();
    return true;
}

std::pair<int, int> CRecentManager::SortItem(CTreeElementUI* node)
{
    const int index = IndexOf(node);
    if (index < 0 || !m_tree)
        return {-1, -1};
    EmitSessionFlags(m_model.At(static_cast<size_t>(index)));
    const size_t to = m_model.SortPosition(static_cast<size_t>(index));
    if (to != static_cast<size_t>(index)) {
        m_model.Move(static_cast<size_t>(index), to);
        m_tree->MoveNode(node, static_cast<int>(to));
    }
    return {index, static_cast<int>(to)};
}

void CRecentManager::SortAll()
{
    if (!m_tree)
        return;
    const std::vector<size_t> order = m_model.SortedOrder();
    std::vector<CTreeElementUI*> nodes;
    for (size_t i : order) {
        const Zelk::RecentEntry& e = m_model.At(i);
        nodes.push_back(m_tree->FindNode(Zelk::RecentListModel::NodeName(e.type, e.key, e.ownPhone)));
    }
    m_model.ApplyOrder(order);
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i])
            m_tree->MoveNode(nodes[i], static_cast<int>(i));
    }
}

void CRecentManager::ScrollToItem(int index, RECT nodeRect)
{
    if (!m_tree || index < 0)
        return;
    const RECT view = m_tree->GetPos();
    const int height = nodeRect.bottom - nodeRect.top;
    if (height > 0 && nodeRect.top < nodeRect.bottom && nodeRect.top >= view.top && nodeRect.bottom <= view.bottom)
        return;
    const int itemHeight = height > 0 ? height : kDefaultNodeHeight;
    SIZE pos = m_tree->GetScrollPos();
    pos.cy = std::max<long>(0, index * itemHeight - (view.bottom - view.top) / 2);
    m_tree->SetScrollPos(pos);
}

bool CRecentManager::GetTagInfo(int type, int key, Zelk::RecentTagInfo& info) const
{
    return m_model.GetTag(type, key, info);
}

void CRecentManager::SetAtText(int type, int key, const std::wstring& text)
{
    m_model.SetAtText(type, key, text);
}

void CRecentManager::SetAtMsg(int type, int key, int atMsgID, const std::wstring& text)
{
    m_model.SetAtMsg(type, key, atMsgID, text);
}

} // namespace DuiLib
