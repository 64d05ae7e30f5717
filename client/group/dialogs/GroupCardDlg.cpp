/*
 * Runs the card window shared by the group kinds: its fields, member list, member search,
 * renaming, removing and leaving. InitWindow finds the controls, loads what is stored and connects
 * the signals; derived classes supply the loading, the field filling and their own clicks. User
 * actions go to the group logic, and the answers arrive on other threads, are checked against the
 * card's id and are moved by OnUi to the interface thread, where the controls are touched.
 * m_removing, m_leaving and m_gone record what is under way or over, so that late answers and
 * clicks are treated rightly.
 */
#include "group/GroupCardDlg.h"

#include "group/RosterWndUI.h"

#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/CustomControls.h"
#include "main/WinMessageBox.h"
#include "main/summaries/SessionSharedIcon.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <algorithm>
#include <cwctype>
#include <unordered_map>

namespace DuiLib {

namespace {

const wchar_t kPersonRowSkin[] = L"group/xml/listmemberitem.xml";
const wchar_t kDepartmentRowSkin[] = L"group/xml/listmemberdeptitem.xml";
const wchar_t kNameEditImage[] = L"file='group/image/broad.png' corner='4,4,4,4'";

// The kind is part of the name because a person and a department may have the same number: 2_57 is
// the person, 1_57 the department. FindMemberRow and MergeRows look rows up by this name.
std::wstring RowName(int kind, int id) { return std::to_wstring(kind) + L"_" + std::to_wstring(id); }

} // namespace

CGroupCardDlg::CGroupCardDlg(int id, int kind, HWND mainWindow, Zelk::CGroupLogic* logic, const GroupCardTexts& texts)
    : m_id(id), m_kind(kind), m_mainWindow(mainWindow), m_logic(logic), m_texts(texts),
      m_alive(std::make_shared<bool>(true))
{
    // The bindings carry no control name, so the handlers sort out the sender themselves:
    // OnTextChanged looks for edt_search, the item handlers read the row.
    BindNotify(DUI_MSGTYPE_TEXTCHANGED, L"", [this](TNotifyUI& msg) { OnTextChanged(msg); });
    BindNotify(DUI_MSGTYPE_ITEMCLICK, L"", [this](TNotifyUI& msg) { OnItemClick(msg); });
    BindNotify(DUI_MSGTYPE_ITEMMOUSEENTER, L"", [this](TNotifyUI& msg) { OnItemMouseEnter(msg); });
    BindNotify(DUI_MSGTYPE_ITEMMOUSELEAVE, L"", [this](TNotifyUI& msg) { OnItemMouseLeave(msg); });
}

// m_alive is shared with the work OnUi posts, which can still be queued now; it goes false before
// the members that work uses are destroyed.
CGroupCardDlg::~CGroupCardDlg()
{
    *m_alive = false;
    disconnect_all();
    // The controls outlive this part of the object (the paint manager frees
    // them), the search worker does not.
    if (m_searchLayout)
        m_searchLayout->DetachSearchLogic();
}

// The skin's two special tags are made here; other tags go to the base class.
CControlUI* CGroupCardDlg::CreateControl(LPCTSTR pstrClass)
{
    const std::wstring tag(pstrClass);
    if (tag == L"SearchLayout")
        return new CSearchLayoutUI;
    if (tag == L"TabLayoutEx")
        return new CTabLayoutExUI;
    return WindowImplBase::CreateControl(pstrClass);
}

LRESULT CGroupCardDlg::ResponseDefaultKeyEvent(WPARAM w)
{
    // Only the close button ends the card.
    return w == VK_ESCAPE ? 1 : WindowImplBase::ResponseDefaultKeyEvent(w);
}

LRESULT CGroupCardDlg::OnMouseWheel(UINT, WPARAM w, LPARAM, bool& bHandled)
{
    // The member area grows with the members, so the page scrolls, not the list.
    if (auto* page = FindControl<CContainerUI>(ScrollLayoutName())) {
        if (CScrollBarUI* bar = page->GetVerticalScrollBar()) {
            // The wheel movement is the signed high word of wParam. One notch towards the user is
            // 0xFF88, which the cast reads as -120; without it the value would be 65416 and never
            // negative.
            const auto delta = static_cast<int16_t>(static_cast<uint16_t>(w >> 16));
            bar->SetScrollbarPosAndNotify(delta < 0);
        }
    }
    bHandled = true;
    return 0;
}

// The window can end before the object does, so queued work and signals are stopped here as well
// as in the destructor.
void CGroupCardDlg::OnFinalMessage(HWND hWnd)
{
    *m_alive = false;
    disconnect_all();
    WindowImplBase::OnFinalMessage(hWnd);
}

void CGroupCardDlg::InitWindow()
{
    // These pointers are kept for the card's life and are needed first, because LoadStored adds
    // rows to m_memberList. If one is missing, or there is no logic, the card loads nothing and
    // connects no signal.
    m_memberTab = FindControl<CTabLayoutUI>(L"tab_member_or_search");
    m_memberList = FindControl<CListUI>(L"list_member");
    m_searchLayout = FindControl<CSearchLayoutUI>(L"layout_search_groupinfo");
    if (!m_memberTab || !m_memberList || !m_searchLayout || !m_logic) {
        LOG(ERROR) << "[CGroupCardDlg]==>the skin lacks the member controls";
        return;
    }
    LoadStored();
    m_search = std::make_unique<CSearchLogic>(this);
    // The layout gets a bare pointer while m_search stays the owner; that is why the destructor
    // detaches it.
    m_searchLayout->SetSearchLogicContent(m_search.get(), this);

    Zelk::GroupLogicSignals& signals = m_logic->GetSignals();
    signals.SignalGroupInfoUI.connect(this, &CGroupCardDlg::OnSignalGroupInfoUI);
    signals.SignalMemberList.connect(this, &CGroupCardDlg::OnSignalMemberList);
    signals.SignalMembersAdded.connect(this, &CGroupCardDlg::OnSignalMembersAdded);
    signals.SignalQuitSucceeded.connect(this, &CGroupCardDlg::OnSignalQuitSucceeded);
    signals.SignalQuitFailed.connect(this, &CGroupCardDlg::OnSignalQuitFailed);
    signals.SignalModifyAnswered.connect(this, &CGroupCardDlg::OnSignalModifyAnswered);
    signals.SignalMembersRemoved.connect(this, &CGroupCardDlg::OnSignalMembersRemoved);
    Zelk::ZelkRoster::GetInstance()->SignalUserInfo.connect(this, &CGroupCardDlg::OnSignalUserInfo);
    Zelk::ZelkGroup::GetInstance()->SignalUserGroupList.connect(this, &CGroupCardDlg::OnSignalUserGroupList);
    ConnectOwnSignals();
}

// ---- helpers ---------------------------------------------------------------------------------

void CGroupCardDlg::OnUi(std::function<void()> work)
{
    // Signal handlers use this for whatever touches controls or card state. The work must own its
    // data, so the callers capture copies and not the signal's references.
    win::PostToUiWhileAlive(m_alive, std::move(work));
}

void CGroupCardDlg::ShowMessage(const std::wstring& text)
{
    ShowWinMessageBox(m_hWnd, L"提示", text.c_str(), L"确定", L"", 0);
}

void CGroupCardDlg::ShowSuccess(const std::wstring& text)
{
    ShowWinMessageBox(m_hWnd, L"提示", text.c_str(), L"确定", L"", kMessageBoxNotice);
}

bool CGroupCardDlg::Confirm(const std::wstring& text)
{
    return ShowWinMessageBox(m_hWnd, L"提示", text.c_str(), L"确定", L"取消", 1) == 1;
}

void CGroupCardDlg::SetEnabled(const wchar_t* name, bool enabled)
{
    if (CControlUI* control = FindControl(name))
        control->SetEnabled(enabled);
}

bool CGroupCardDlg::IsSelf(int personId) const
{
    const Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    // Without a login context nobody counts as self.
    return context && context->GetUserId() == personId;
}

int CGroupCardDlg::RowId(const CControlUI* row) { return CRosterWndUI::GetRowId(row); }

CControlUI* CGroupCardDlg::FindMemberRow(int kind, int id) const
{
    if (!m_memberList)
        return nullptr;
    const std::wstring name = RowName(kind, id);
    for (int i = 0; i < m_memberList->GetCount(); ++i)
        if (CControlUI* row = m_memberList->GetItemAt(i); row && row->GetName() == name)
            return row;
    return nullptr;
}

// ---- member rows -----------------------------------------------------------------------------

void CGroupCardDlg::FillRow(CControlUI* row, const _tagMemberInfoUI& record)
{
    CPaintManagerUI& pm = m_PaintManager;
    // The name is the key for finding the row again, and the user data tells OnItemClick and
    // OnRemoveRow what kind of row was hit. MergeRows calls this on existing rows too, so each
    // value is set anew.
    row->SetName(RowName(record.kind, record.memberId));
    row->SetTag(static_cast<UINT_PTR>(record.tag));
    row->SetUserData(record.kind == 1 ? L"IsDepart" : L"IsPerson");
    if (CControlUI* icon = pm.FindSubControlByName(row, L"lab_membreicon")) {
        icon->SetBkImage(record.avatar);
        icon->Invalidate();
    }
    if (CControlUI* title = pm.FindSubControlByName(row, L"lab_membretitle"))
        title->SetText(record.name);
    if (CControlUI* department = pm.FindSubControlByName(row, L"edit_dept"))
        department->SetText(record.departName);
    if (record.kind == 2)
        if (CControlUI* sex = pm.FindSubControlByName(row, L"lab_membersex"))
            sex->SetBkImage(record.sexIcon);
}

CControlUI* CGroupCardDlg::AddRow(const _tagMemberInfoUI& record)
{
    // A record that is not enabled gets no row, so callers must expect null here as well as when
    // the skin fails.
    if (!record.enabled || !m_memberList)
        return nullptr;
    // Each kind has its own builder, which keeps its markup: the first row loads the skin file,
    // later ones are made from what was parsed.
    CDialogBuilder& builder = record.kind == 1 ? m_departmentRows : m_personRows;
    CControlUI* row = builder.HasMarkup()
                          ? builder.Create(this, &m_PaintManager)
                          : builder.Create(record.kind == 1 ? kDepartmentRowSkin : kPersonRowSkin, this, &m_PaintManager);
    if (!row) {
        LOG(ERROR) << "[CGroupCardDlg]==>no member row skin";
        return nullptr;
    }
    m_memberList->Add(row);
    FillRow(row, record);
    // Remove buttons start hidden; OnItemMouseEnter shows them to the group's owner.
    ShowRemoveButtons(row, false);
    return row;
}

void CGroupCardDlg::AddRows(const Zelk::MemberRows& rows)
{
    for (const _tagMemberInfoUI& record : rows)
        AddRow(record);
    // Once after the whole batch, rather than for each row.
    UpdateMemberAreaHeight();
}

void CGroupCardDlg::MergeRows(const Zelk::MemberRows& rows)
{
    if (!m_memberList)
        return;
    // An empty answer leaves the earlier cache in place, so OnSignalUserInfo still has members to
    // refresh names for.
    if (!rows.empty())
        m_cachedMembers = rows;
    if (m_memberList->GetCount() == 0) {
        AddRows(rows);
        return;
    }
    // The rows by name, found once: a list of thousands is not walked for
    // each of its members.
    std::unordered_map<std::wstring, CControlUI*> shown;
    for (int i = 0; i < m_memberList->GetCount(); ++i)
        if (CControlUI* row = m_memberList->GetItemAt(i))
            shown.emplace(row->GetName(), row);
    // The rows of the list first, in its order; rows of members it does not
    // name keep their places after them. A row already in its place is not
    // moved (a move numbers the whole list again).
    int position = 0;
    // With rows 5, 7, 9 shown and an answer of 7, 9, row 7 moves to 0 (7, 5, 9), then 9 to 1 (7,
    // 9, 5); 5 ends up behind them. The position advances only for records that have a row.
    for (const _tagMemberInfoUI& record : rows) {
        const auto found = shown.find(RowName(record.kind, record.memberId));
        CControlUI* row = found == shown.end() ? nullptr : found->second;
        if (row && !record.enabled) {
            // Taken out of the map before the row is removed, so a later record of the same member
            // cannot pick up the old pointer.
            shown.erase(found);
            m_memberList->Remove(row);
            m_removing.erase(record.memberId);
            continue;
        }
        if (row) {
            FillRow(row, record);
        } else if ((row = AddRow(record))) {
            // A second record of the same member in this answer then refills this row instead of
            // adding another.
            shown.emplace(row->GetName(), row);
        }
        if (!row)
            continue;
        if (m_memberList->GetItemAt(position) != row)
            m_memberList->SetItemIndex(row, position);
        ++position;
    }
    UpdateMemberAreaHeight();
}

void CGroupCardDlg::UpdateMemberAreaHeight()
{
    // The list is made as tall as its rows, for example 10 rows of 46 give 460, and the page
    // around it does the scrolling. This has to be called after rows are added or removed.
    if (m_memberTab && m_memberList)
        m_memberTab->SetFixedHeight(RowHeight() * m_memberList->GetCount());
}

void CGroupCardDlg::ShowRemoveButtons(CControlUI* row, bool show)
{
    // Person, department and search rows name their button differently; names a row does not have
    // are skipped, so one call serves them all.
    for (const wchar_t* name : {L"btn_memberdel", L"btn_delete_dept", L"btn_delsearchmember"})
        if (CControlUI* button = m_PaintManager.FindSubControlByName(row, name))
            button->SetVisible(show);
}

// ---- notifications ---------------------------------------------------------------------------

void CGroupCardDlg::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender)
        return;
    const std::wstring name = msg.pSender->GetName();
    // The derived card sees the click first and can take it over by returning true.
    if (OnOwnClick(name, msg))
        return;
    if (name == L"btn_sysclose") {
        Close(1);
    } else if (name == L"btn_edt" || name == L"btn_cancle" || name == L"btn_save") {
        OnEditName(name);
    } else if (name == L"opt_seltopgroup") {
        if (auto* option = dynamic_cast<COptionUI*>(msg.pSender))
            m_logic->SetSessionTop(option->IsSelected(), m_kind, m_id);
    } else if (name == L"opt_seldisturb") {
        // "Do not disturb": selected while the session's reminders are off,
        // which is when the recent list marks the session.
        if (auto* option = dynamic_cast<COptionUI*>(msg.pSender))
            m_logic->SwitchReminders(option->IsSelected(), m_kind, m_id);
    } else if (name == L"btn_quitgroup") {
        OnQuit();
    } else if (name == L"btn_memberdel" || name == L"btn_delete_dept") {
        OnRemoveRow(msg.pSender);
    } else if (name == L"btn_delsearchmember") {
        OnRemoveSearchRow(msg.pSender);
    }
}

void CGroupCardDlg::OnTextChanged(TNotifyUI& msg)
{
    if (!msg.pSender || msg.pSender->GetName() != L"edt_search" || !m_memberTab || !m_searchLayout)
        return;
    const std::wstring text = msg.pSender->GetText();
    if (text.empty()) {
        // Page 0 holds the member list, page 1 the search results; clearing the search box brings
        // the list back.
        m_memberTab->SelectItem(0);
        return;
    }
    m_memberTab->SelectItem(1);
    // Old results are cleared before the new request is posted, so hits for the previous keyword
    // do not stay under the new one.
    m_searchLayout->ClearResults();
    m_searchLayout->ShowListHeader(true);
    m_searchLayout->SwitchResultView(true);
    _tagGetSearchDataKey key;
    key.keyword = text;
    key.layoutName = m_searchLayout->GetName();
    m_searchLayout->PostSearchRequest(key);
}

void CGroupCardDlg::OnItemClick(TNotifyUI& msg)
{
    CControlUI* row = msg.pSender;
    if (!row)
        return;
    const std::wstring kind = row->GetUserData();
    const int id = RowId(row);
    if (kind == L"IsDepart") {
        m_logic->OpenMemberCard(m_hWnd, 1, id);
    } else if (kind == L"IsPerson") {
        // The user's own row opens a card only where the derived class allows it. Cards that do
        // not allow it also drop the selection after opening another member's card.
        if (IsSelf(id) && !OwnRowOpensCard())
            return;
        m_logic->OpenMemberCard(m_hWnd, 2, id);
        if (!OwnRowOpensCard() && m_memberList)
            m_memberList->SelectItem(-1);
    } else if (kind == L"item_serach" && !IsSelf(id)) {
        // A search result for the user himself opens nothing, whatever OwnRowOpensCard says.
        m_logic->OpenMemberCard(m_hWnd, 2, id);
    }
}

void CGroupCardDlg::OnItemMouseEnter(TNotifyUI& msg)
{
    CControlUI* row = msg.pSender;
    if (!row)
        return;
    const int id = RowId(row);
    // Only the owner may remove members, and not himself. A member whose removal is awaiting its
    // answer, or a group that is gone, shows no button either.
    if (!m_gone && !IsSelf(id) && m_removing.count(id) == 0 && m_logic->IsGroupOwner(&m_id))
        ShowRemoveButtons(row, true);
}

void CGroupCardDlg::OnItemMouseLeave(TNotifyUI& msg)
{
    if (msg.pSender)
        ShowRemoveButtons(msg.pSender, false);
}

// ---- name ------------------------------------------------------------------------------------

void CGroupCardDlg::OnEditName(const std::wstring& button)
{
    auto* pages = FindControl<CTabLayoutUI>(L"tab_edtorshow");
    auto* edit = FindControl<CEditUI>(L"edt_groupname");
    if (!pages || !edit)
        return;
    // Page, frame image and read-only state change together; page 1 means editing, which
    // FillStoredTexts and DisableChanges test for.
    auto showPage = [pages, edit](bool editing) {
        pages->SelectItem(editing ? 1 : 0);
        edit->SetBkImage(editing ? kNameEditImage : L"");
        edit->SetReadOnly(!editing);
    };
    if (button == L"btn_edt") {
        showPage(true);
        // Kept for all the ways back: cancelling, saving an empty name, or a change that cannot be
        // sent.
        m_savedName = edit->GetText();
        edit->SetFocus();
        edit->SetSelAll();
    } else if (button == L"btn_cancle") {
        showPage(false);
        edit->SetText(m_savedName);
    } else if (edit->GetText().empty()) {
        ShowMessage(m_texts.emptyName);
        edit->SetText(m_savedName);
    } else {
        showPage(false);
        // Shown as typed until the server answers; a refusal puts the
        // stored name back.
        if (!m_logic->ModifyName(edit->GetText(), m_kind, m_id)) {
            edit->SetText(m_savedName);
            ShowMessage(m_texts.changeFailed);
        }
    }
}

void CGroupCardDlg::FillStoredTexts(const _tagGroupInfoUI& info)
{
    auto* pages = FindControl<CTabLayoutUI>(L"tab_edtorshow");
    auto* edit = FindControl<CEditUI>(L"edt_groupname");
    // Only while the name is not being edited; otherwise an answer arriving in between would
    // overwrite the typing.
    if (pages && edit && pages->GetCurSel() == 0)
        edit->SetText(info.name);
}

void CGroupCardDlg::OnModifyAnswer(const std::wstring& text)
{
    if (!text.empty())
        ShowMessage(text);
    // What the store holds now is what the server took.
    _tagGroupInfoUI stored;
    // Done after success and refusal alike: a refused name is replaced by the stored one, an
    // accepted one stays. If the store has no record, the text is left as it is.
    if (m_logic->LoadGroupInfo(&m_id, &m_kind, &stored))
        FillStoredTexts(stored);
}

// ---- removal ---------------------------------------------------------------------------------

void CGroupCardDlg::SendRemoval(int rowKind, int memberId, const std::wstring& name)
{
    // Checked here as well as on hovering, because a button that was already visible when the
    // group went is not hidden by DisableChanges.
    if (m_gone)
        return;
    if (!m_logic->DeleteMember(m_kind, m_id, memberId, rowKind, name)) {
        ShowMessage(m_texts.changeFailed);
        return;
    }
    // The rows go when the server says the member is out.
    m_removing.insert(memberId);
    // The member may be shown in the list, among the search results or in both; each row found is
    // greyed out until the answer comes.
    for (CControlUI* row : {FindMemberRow(rowKind, memberId),
                            m_searchLayout ? m_searchLayout->FindItem(memberId, rowKind) : nullptr}) {
        if (row) {
            ShowRemoveButtons(row, false);
            row->SetEnabled(false);
        }
    }
}

void CGroupCardDlg::OnRemoveRow(CControlUI* button)
{
    CControlUI* row = button;
    // The click comes from the button inside the row, so the parents are climbed until one carries
    // a row's user data.
    while (row && row->GetUserData() != L"IsPerson" && row->GetUserData() != L"IsDepart")
        row = row->GetParent();
    if (!row)
        return;
    const bool department = row->GetUserData() == L"IsDepart";
    if (!Confirm(department ? m_texts.removeDepartment : m_texts.removeMember))
        return;
    CControlUI* title = m_PaintManager.FindSubControlByName(row, L"lab_membretitle");
    // Back from the row's marker to the number the logic expects: 1 for a department, 2 for a
    // person. Without a title control the name is sent empty.
    SendRemoval(department ? 1 : 2, RowId(row), title ? title->GetText() : std::wstring());
}

void CGroupCardDlg::OnRemoveSearchRow(CControlUI* button)
{
    CControlUI* row = button;
    while (row && row->GetUserData() != L"item_serach")
        row = row->GetParent();
    if (!row)
        return;
    if (!Confirm(m_texts.removeSearchMember))
        return;
    // The result row names the member by id; its title ("name-department")
    // is only for reading.
    const int id = RowId(row);
    std::wstring name;
    if (CControlUI* title = m_PaintManager.FindSubControlByName(row, L"labsearch_persontitle"))
        name = title->GetUserData();
    // Always kind 2, since Search returns persons only.
    SendRemoval(2, id, name);
    // The focus goes back to the search box, so the user can go on typing after the question.
    if (CControlUI* search = FindControl(L"edt_search"))
        m_PaintManager.SetFocusNeeded(search);
}

void CGroupCardDlg::OnRemovalAnswer(const std::vector<int>& ids, const std::wstring& text)
{
    for (int id : ids) {
        // Ids this card did not ask to remove are passed over: with 5 waiting and an answer for 5
        // and 8, only 5 is handled. Erasing the id also lets a refused removal be tried again.
        if (m_removing.erase(id) == 0)
            continue;
        // The answer carries ids without a kind, so both row names are looked up.
        for (int kind : {1, 2}) {
            CControlUI* row = FindMemberRow(kind, id);
            CControlUI* result = m_searchLayout ? m_searchLayout->FindItem(id, kind) : nullptr;
            // An empty text means the removal succeeded; otherwise it is the error, shown once
            // after the loop.
            if (text.empty()) {
                if (row)
                    m_memberList->Remove(row);
                if (result)
                    m_searchLayout->Remove(result);
                // The list the names are refreshed from no longer holds him.
                m_cachedMembers.erase(std::remove_if(m_cachedMembers.begin(), m_cachedMembers.end(),
                                                     [id, kind](const DuiLib::_tagMemberInfoUI& member) {
                                                         return member.memberId == id && member.kind == kind;
                                                     }),
                                      m_cachedMembers.end());
            } else {
                // Undoes the greying from SendRemoval; the remove button comes back the next time
                // the mouse enters the row.
                if (row)
                    row->SetEnabled(true);
                if (result)
                    result->SetEnabled(true);
            }
        }
    }
    UpdateMemberAreaHeight();
    if (!text.empty())
        ShowMessage(text);
}

// ---- leaving ---------------------------------------------------------------------------------

void CGroupCardDlg::OnQuit()
{
    if (!Confirm(m_texts.quitConfirm))
        return;
    SetEnabled(L"btn_quitgroup", false);
    // Set before the request goes out, because the group list may report the user's own leaving
    // before the quit answer arrives, and OnGroupGone must not announce that as a loss.
    m_leaving = true;
    if (!m_logic->QuitGroup(m_kind, m_id)) {
        m_leaving = false;
        SetEnabled(L"btn_quitgroup", true);
        ShowMessage(m_texts.changeFailed);
    }
}

void CGroupCardDlg::DisableChanges()
{
    auto* pages = FindControl<CTabLayoutUI>(L"tab_edtorshow");
    // An open edit is cancelled first, so the stored name returns and the field is read-only
    // before the edit button is disabled.
    if (pages && pages->GetCurSel() == 1)
        OnEditName(L"btn_cancle");
    for (const wchar_t* name : {L"btn_edt", L"btn_addmem", L"btn_quitgroup"})
        SetEnabled(name, false);
}

void CGroupCardDlg::OnGroupGone()
{
    // The group list can report the same state repeatedly; the flag keeps the message to one.
    if (m_gone || m_leaving)
        return;
    m_gone = true;
    DisableChanges();
    ShowMessage(m_texts.gone);
}

// ---- the worker's answers (Ice client threads) --------------------------------------------------

void CGroupCardDlg::OnSignalGroupInfoUI(int id, const _tagGroupInfoUI& info)
{
    // The signals serve more than one group, so each handler compares the id before posting
    // anything. The lambda copies info because it runs after this call may have returned.
    if (id == m_id)
        OnUi([this, info] { FillFields(info); });
}

void CGroupCardDlg::OnSignalMemberList(int id, const Zelk::MemberRows& rows)
{
    if (id == m_id)
        OnUi([this, rows] { MergeRows(rows); });
}

void CGroupCardDlg::OnSignalMembersAdded(int id, const Zelk::MemberRows& rows)
{
    if (id != m_id)
        return;
    OnUi([this, rows] {
        // A member added again after he left has his row back.
        Zelk::MemberRows fresh;
        // Members already shown are filtered out, so an answer that repeats them adds no second
        // row. The check runs on the interface thread, where the list can be read.
        for (const _tagMemberInfoUI& record : rows)
            if (!FindMemberRow(record.kind, record.memberId))
                fresh.push_back(record);
        AddRows(fresh);
    });
}

void CGroupCardDlg::OnSignalQuitSucceeded(int id, const CDuiString&)
{
    if (id != m_id)
        return;
    OnUi([this] {
        // The message comes before Close, as it needs the card's window as its parent.
        ShowSuccess(m_texts.quitDone);
        Close(1);
    });
}

void CGroupCardDlg::OnSignalQuitFailed(int id, const CDuiString& text)
{
    if (id != m_id)
        return;
    OnUi([this, text] {
        // From here on a report that the group is gone counts again. If it is already gone, the
        // quit button stays disabled.
        m_leaving = false;
        ShowMessage(text);
        SetEnabled(L"btn_quitgroup", !m_gone);
    });
}

void CGroupCardDlg::OnSignalModifyAnswered(int id, const CDuiString& text)
{
    if (id == m_id)
        OnUi([this, text] { OnModifyAnswer(text); });
}

void CGroupCardDlg::OnSignalMembersRemoved(int id, const std::vector<int>& ids, const CDuiString& text)
{
    if (id == m_id)
        OnUi([this, ids, text] { OnRemovalAnswer(ids, text); });
}

void CGroupCardDlg::OnSignalUserInfo(const Ice::LocalObjectPtr& cookie)
{
    // User answers arrive for other askers too; only those whose cookie marks a group member
    // request lead to a refresh.
    if (Zelk::RosterAnswerOfKind(cookie, Zelk::kRosterCookieGroupMembers))
        OnUi([this] { m_logic->RefreshMemberNames(m_id, m_cachedMembers); });
}

void CGroupCardDlg::OnSignalUserGroupList(const Zelk::GroupInfoSeq& groups)
{
    // The user's groups name a group he is out of, or one dissolved, with a
    // state other than 0 (his own leaving is marked so too).
    const bool gone = std::any_of(groups.begin(), groups.end(),
                                  [this](const Zelk::GroupInfo& g) { return g.gid == m_id && g.state != 0; });
    // Whether the user is leaving by himself is decided in OnGroupGone, on the interface thread
    // where m_leaving is set.
    if (gone)
        OnUi([this] { OnGroupGone(); });
}

// ---- the member search -----------------------------------------------------------------------

CDuiString CGroupCardDlg::GetSearchText()
{
    CControlUI* edit = FindControl(L"edt_search");
    return edit ? edit->GetText() : CDuiString();
}

bool CGroupCardDlg::IsSearchPageShown() { return m_memberTab && m_memberTab->GetCurSel() == 1; }

bool CGroupCardDlg::Search(_tagGetSearchDataKey& key, SearchItems& items)
{
    std::wstring keyword = key.keyword;
    // Spaces are dropped everywhere in the keyword, not just at the ends: "Li Ming" is searched as
    // "LiMing". The key itself stays as typed.
    keyword.erase(std::remove_if(keyword.begin(), keyword.end(), [](wchar_t c) { return std::iswspace(c) != 0; }),
                  keyword.end());
    Zelk::GroupMemberSeq members;
    // False means the query failed; a query without hits returns true and adds no items.
    if (!Zelk::ZelkGroup::GetInstance()->SearchGroupMember(m_id, Zelk::WideToUtf8(keyword), members))
        return false;
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    for (const Zelk::GroupMember& member : members) {
        // Departments (type 1) and members with a state other than 0 are left out.
        if (member.type != 0 || member.state != 0)
            continue;
        Quarn::PersonInfo person;
        std::string name = member.member_name;
        std::string department;
        // The roster's name goes before the one in the member record, which serves when the roster
        // does not know the person; the department is then left empty.
        if (roster->GetPerson(member.member_id, person)) {
            name = person.name;
            Zelk::DepartmentDetail detail;
            if (roster->GetDepartmentDetail(person.department_id, detail))
                department = detail.name;
        }
        _tagSearchItemUI item;
        // The title is for reading, for example "Anna-Sales", or "Anna" alone without a
        // department. The bare name is kept apart in item.name, because a name may itself contain
        // a hyphen and could not be cut out of the title.
        item.title = Zelk::Utf8ToWide(department.empty() ? name : name + "-" + department);
        item.name = Zelk::Utf8ToWide(name);
        item.icon = Zelk::GetSessionIcon(0, member.member_id, false);
        item.showOption = false;
        item.id = member.member_id;
        item.type = 2;
        items.push_back(item);
    }
    return true;
}

} // namespace DuiLib
