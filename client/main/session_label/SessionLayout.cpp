/*
 * Makes, files, shows and destroys the chat windows of the session tab. CreateSessionFrame gets a
 * window from the installed factory, or a placeholder without one, and parks it as unfiled;
 * AddSessionFrame then moves it into the map of its session type, where the other methods find it
 * by key. The maps own the windows, while m_current only borrows one of them, so each path that
 * destroys a filed window clears m_current first if it points there. Position and visibility
 * changes of the control are passed on to the current window.
 */
#include "main/session_label/SessionLayout.h"

#include "main/WinMessageBox.h"

#include <glog/logging.h>

#include <mutex>

namespace Zelk {

namespace {

// Stands in for a chat window until the real one installs its maker: keeps
// what the session tab reads and shows nothing.
class PlainSessionFrame : public ISessionFrame {
public:
    bool IsLive() const override { return true; }
    bool IsVisible() const override { return m_visible; }
    void Show(bool show) override { m_visible = show; }
    void Move(const DuiLib::RECT&) override {}
    void Focus() override {}
    bool IsFileTransferring() const override { return false; }
    void CancelAllFileTransfers() override {}
    std::wstring GetDraftSummary() const override { return std::wstring(); }
    double GetLastMsgIdx() const override { return m_lastIndex; }
    void SetSessionName(const std::wstring&) override {}
    void SetForbidState(bool) override {}
    void UpdateSendFilePerm() override {}
    void LoadFontFormat() override {}
    void ScrollToEnd() override {}
    void RequstSessionMsg(const SessionMsgRequest&) override {}

    void AddMsgInfo(const std::string&, double, int, int, int, int) override {}
    void UpdateMsgInfo(const std::string&, double, int, int) override {}
    // The index only rises: after 12, a late record with index 9 leaves it at 12.
    void InsertMsgEx(const _tagUserMsg& record) override { m_lastIndex = std::max(m_lastIndex, record.dMsgIdx); }
    void InsertMsg(const _tagUserMsg& record) override { m_lastIndex = std::max(m_lastIndex, record.dMsgIdx); }
    void SetInputFocus() override {}
    void AddFailSignature(const SendUserMessageReqUI&) override {}
    void SendMsgFailure(const SendUserMessageReqUI&) override {}
    void IsCanSession(bool) override {}
    void RemoveSendTxtPicParam(const std::string&) override {}
    void ReplaceMsgsTime(const std::string&, const std::string&, const std::string&) override {}
    void SetSendMsgStatus(const std::string&) override {}
    void SetLastMsgIdx(int serverIndex) override { m_lastIndex = std::max(m_lastIndex, double(serverIndex)); }
    void SetMsgStatus(const _tagUserMsg&, int) override {}
    void SetCancelMessageStatus(int, int, int, const std::string&, int) override {}
    void CloseAllUploads() override {}
    void OnReqCancelMessage(const CancelMessageReqUI&, const CancelMessageResponse&) override {}
    void OnReqCancelMessageByAdmin(const CancelMessageReqUI&, const CancelMessageByAdminResponse&) override {}

private:
    bool m_visible = false;
    double m_lastIndex = 0;
};

// Guards g_factory, which is read and replaced as a whole.
std::mutex g_factoryMutex;
SessionFrameFactory g_factory;

} // namespace

// An empty factory brings the placeholder back.
void SetSessionFrameFactory(SessionFrameFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

SessionFrameFactory GetSessionFrameFactory()
{
    // The factory is copied under the lock but called by the receiver after its release, so making
    // a window never holds the mutex.
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    if (g_factory)
        return g_factory;
    return [](win::HWND, int, int, int, bool) -> std::unique_ptr<ISessionFrame> {
        return std::make_unique<PlainSessionFrame>();
    };
}

} // namespace Zelk

namespace DuiLib {

namespace {

void LogShow(bool shown)
{
    LOG(INFO) << "ShowSessionFrame==>GetLastError()[error=0]" << (shown ? " shown" : " hidden");
}

} // namespace

CSessionLayoutUI::CSessionLayoutUI()
{
    // Only the answer 1 agrees to the removal; any other result keeps the window and its
    // transfers.
    m_askRemoval = [this](Zelk::ISessionFrame*) {
        return ShowWinMessageBox(ParentWindow(), L"提示", L"如果移除会话，将会终止文件传输，是否移除？", L"是", L"否",
                                 1) == 1;
    };
}

CSessionLayoutUI::~CSessionLayoutUI()
{
    // Cleared before the maps destroy the windows, so it never points to a dead one.
    m_current = nullptr;
    for (FrameMap* map : {&m_p2p, &m_group, &m_discuss, &m_broadcast, &m_sms})
        map->clear();
    m_unfiled.clear();
}

LPCTSTR CSessionLayoutUI::GetClass() const { return L"MsgSessionLayoutUI"; }

void* CSessionLayoutUI::GetInterface(const std::wstring& name)
{
    return name == L"SessionLayout" ? this : nullptr;
}

HWND CSessionLayoutUI::ParentWindow() const { return GetManager() ? GetManager()->GetPaintWindow() : nullptr; }

CSessionLayoutUI::FrameMap* CSessionLayoutUI::MapOf(int type)
{
    // Each session type has its own map, so the same key may occur once per type. Types not listed
    // here, such as 3 or 5, have no map, and callers must handle the null.
    switch (type) {
    case 0: return &m_p2p;
    case 1: return &m_group;
    case 2: return &m_discuss;
    case 4: return &m_broadcast;
    case 6: return &m_sms;
    default: return nullptr;
    }
}

const CSessionLayoutUI::FrameMap* CSessionLayoutUI::MapOf(int type) const
{
    // The cast is harmless because the other overload only picks an address and changes nothing.
    return const_cast<CSessionLayoutUI*>(this)->MapOf(type);
}

size_t CSessionLayoutUI::FrameCount() const
{
    return m_p2p.size() + m_group.size() + m_discuss.size() + m_broadcast.size() + m_sms.size();
}

Zelk::ISessionFrame* CSessionLayoutUI::CreateSessionFrame(int type, int key, int sessionID, bool ownDevice)
{
    std::unique_ptr<Zelk::ISessionFrame> frame =
        Zelk::GetSessionFrameFactory()(ParentWindow(), type, key, sessionID, ownDevice);
    // A window that is not live is destroyed on return, as the unique_ptr still owns it.
    if (!frame || !frame->IsLive()) {
        LOG(ERROR) << "创建会话窗口失败！！！！！！！！！！！ 父窗口:" << ParentWindow() << " [type=" << type
                   << "][key=" << key << "]";
        return nullptr;
    }
    Zelk::ISessionFrame* raw = frame.get();
    // The layout owns the window from here on, even if AddSessionFrame is never called; it then
    // lives until the layout is destroyed.
    m_unfiled[raw] = std::move(frame);
    return raw;
}

void CSessionLayoutUI::AddSessionFrame(int type, int key, Zelk::ISessionFrame* frame)
{
    FrameMap* map = MapOf(type);
    const auto unfiled = m_unfiled.find(frame);
    // Only a window still parked in m_unfiled can be filed, so filing the same one twice does
    // nothing. With an unknown type it stays parked.
    if (!frame || !map || unfiled == m_unfiled.end())
        return;
    std::unique_ptr<Zelk::ISessionFrame> owned = std::move(unfiled->second);
    m_unfiled.erase(unfiled);
    const auto existing = map->find(key);
    // The assignment below destroys a window already filed under this key. If that was the current
    // one, the pointer must go first, or the next ShowSessionFrame would use freed memory.
    if (existing != map->end() && existing->second.get() == m_current)
        m_current = nullptr;
    (*map)[key] = std::move(owned);
}

Zelk::ISessionFrame* CSessionLayoutUI::FindSessionFrame(int type, int key) const
{
    const FrameMap* map = MapOf(type);
    if (!map)
        return nullptr;
    const auto it = map->find(key);
    return it == map->end() ? nullptr : it->second.get();
}

void CSessionLayoutUI::MoveSessionFrame(Zelk::ISessionFrame* frame)
{
    if (frame && frame->IsLive())
        frame->Move(GetPos());
}

void CSessionLayoutUI::ShowSessionFrame(Zelk::ISessionFrame* frame)
{
    // Null or a dead window means that no session is shown: the current window is hidden but stays
    // filed, ready to be shown again.
    if (!frame || !frame->IsLive()) {
        if (m_current && m_current->IsLive()) {
            m_current->Show(false);
            LogShow(false);
        }
        m_current = nullptr;
        return;
    }
    // Showing the current window again moves and focuses it only if it was hidden; if visible, it
    // is left alone and the focus stays where it is.
    if (frame == m_current) {
        if (!frame->IsVisible()) {
            MoveSessionFrame(frame);
            frame->Show(true);
            LogShow(true);
            frame->Focus();
        }
        return;
    }
    if (m_current && m_current->IsLive() && m_current->IsVisible()) {
        m_current->Show(false);
        LogShow(false);
    }
    m_current = frame;
    // Moved before it is shown, so the window appears at the control's present rectangle. Windows
    // that are not current get no moves from SetPos and may hold an old position.
    MoveSessionFrame(frame);
    frame->Show(true);
    LogShow(true);
    frame->Focus();
}

bool CSessionLayoutUI::DestroySessionFrame(FrameMap& map, FrameMap::iterator it)
{
    Zelk::ISessionFrame* frame = it->second.get();
    if (!frame)
        return false;
    // Running transfers need a yes from the question; without a question set, the answer counts as
    // no. On a no, nothing has changed yet: the window stays filed and, if it was current,
    // current.
    if (frame->IsFileTransferring()) {
        if (!m_askRemoval || !m_askRemoval(frame))
            return false;
        frame->CancelAllFileTransfers();
    }
    if (frame == m_current)
        m_current = nullptr;
    // Erasing the entry destroys the window. No other window is shown in its place; that is left
    // to the caller.
    map.erase(it);
    return true;
}

bool CSessionLayoutUI::RemoveSessionFrame(int type, int key)
{
    FrameMap* map = MapOf(type);
    // Nothing to remove counts as success, so false is left for a window that is still there.
    if (!map)
        return true;
    const auto it = map->find(key);
    if (it == map->end())
        return true;
    return DestroySessionFrame(*map, it);
}

bool CSessionLayoutUI::IsFrameTransferring(int type, int key) const
{
    Zelk::ISessionFrame* frame = FindSessionFrame(type, key);
    return frame && frame->IsFileTransferring();
}

bool CSessionLayoutUI::HasFrameDraft(int type, int key) const
{
    Zelk::ISessionFrame* frame = FindSessionFrame(type, key);
    // A session without a window reports no draft.
    return frame && !frame->GetDraftSummary().empty();
}

void CSessionLayoutUI::ShowCurrentWithControl()
{
    // Reads the control's own visibility, so callers must update the base class first.
    if (m_current && m_current->IsLive())
        m_current->Show(IsVisible());
}

void CSessionLayoutUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    // The base call comes first because MoveSessionFrame takes the rectangle from GetPos, which
    // would otherwise still give the old one. MoveSessionFrame accepts a null current window.
    CControlUI::SetPos(rc, bNeedInvalidate);
    MoveSessionFrame(m_current);
}

void CSessionLayoutUI::SetVisible(bool visible)
{
    CControlUI::SetVisible(visible);
    ShowCurrentWithControl();
}

void CSessionLayoutUI::SetInternVisible(bool visible)
{
    // Handled like SetVisible, so the window also follows when the control is hidden through this
    // internal flag and not its own.
    CControlUI::SetInternVisible(visible);
    ShowCurrentWithControl();
}

} // namespace DuiLib
