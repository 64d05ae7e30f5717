#include "main/contacts_list/ContactListFrame.h"

#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/SessionSharedImage.h"
#include "main/WinMessageBox.h"
#include "main/contacts_list/ContactListThread.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"
#include "main/summaries/SessionSharedIcon.h"
#include "myselfinforframe/PoppuUserInforFrame.h"

#include <win/Clock.h>
#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <utility>
#include <unordered_map>
#include <unordered_set>

namespace DuiLib {

namespace Common = CContactListCommon;

namespace {

constexpr UINT UM_MENU_COMMAND = 1145;
constexpr UINT UM_OPEN_SESSION = 4361;
constexpr UINT UM_SHOW_SESSION_INFO = 5379;
constexpr WPARAM kOwnPhoneSession = 256;
constexpr int kMenuWidth = 120;

const wchar_t kBreadcrumbRow[] = L"hor_contact_node%d";

std::wstring RowName(int row)
{
    wchar_t buffer[40];
    swprintf(buffer, 40, kBreadcrumbRow, row);
    return buffer;
}

const wchar_t* RowPrefix(int kind)
{
    switch (kind) {
    case kContactGroup: return kGroupItemPrefix;
    case kContactDiscussion: return kTeamItemPrefix;
    case kContactDepartment: return kDepartItemPrefix;
    default: return kEmployeeItemPrefix;
    }
}

const wchar_t* EmptyImage(int kind)
{
    switch (kind) {
    case kContactGroup: return L"file='main/image/new_contactlist/group_empty.png'";
    case kContactDiscussion: return L"file='main/image/new_contactlist/team_empty.png'";
    case kContactDepartment: return L"file='main/image/new_contactlist/department_empty.png'";
    case kContactEmployee: return L"file='main/image/new_contactlist/member_empty.png'";
    case kContactFrequent: return L"file='main/image/new_contactlist/usedcontact_empty.png'";
    default: return nullptr;
    }
}

int SessionTypeOf(int kind) { return kind == kContactGroup ? 1 : 2; }


int OwnUserId() { return Zelk::LoginUnities::GetInstance()->GetUserId(); }

} // namespace

ContactListFrameServices ContactListFrameServices::Client()
{
    ContactListFrameServices s;
    s.startWorker = [] { Zelk::CContactListThreadManager::GetInstance()->Start(); };
    s.stopWorker = [] { Zelk::CContactListThreadManager::GetInstance()->Stop(); };
    s.postRequest = [](int kind, int argument, HWND reply) {
        Zelk::CContactListThreadManager::GetInstance()->PostRequest(kind, argument, reply);
    };
    s.cancelCurrent = [] { Zelk::CContactListThreadManager::GetInstance()->CancelCurrent(); };
    s.requestMemberPages = [](int departmentId) {
        Zelk::CContactListThreadManager::GetInstance()->PostMemberPages(departmentId);
    };
    s.runUserCard = [](HWND owner, int userId) { RunUserCard(owner, userId, owner); };
    s.mayCreateGroup = [] {
        bool value = false;
        return Zelk::LoginUnities::GetInstance()->GetConfigBool("zelk_perm_create_group", value) && value;
    };
    const Zelk::ContactListSources sources = Zelk::ContactListSources::Client();
    s.requestStates = sources.requestStates;
    s.personOrder = sources.personOrder;
    s.sendOffUi = [](std::function<void()> request) {
        return Zelk::CContactListThreadManager::GetInstance()->PostWork(std::move(request));
    };
    s.handOverSpacingMs = CContactListFrame::kMergedHandOverMs;
    s.keepStates = [](const std::vector<int>& ids) {
        Zelk::UserPresenceManagerPtr presence = Zelk::UserPresenceManager::GetInstance();
        for (int id : ids)
            presence->QueueRefresh(id);
    };
    return s;
}

// ---- the persons' changes, merged on the worker ------------------------------------------

struct CContactListFrame::MemberChanges {
    struct Change {
        // A page of the server's answer, presence told on another thread,
        // or a change the user-interface thread made to the model shown
        // itself (only the worker's copy lacks it).
        enum Kind { kPage, kPresence, kLocalRemoval, kLocalPresence } kind = kPage;
        uint64_t seq = 0;
        int generation = 0;
        MemberPage page;
        std::vector<int> ids;
        bool Local() const { return kind == kLocalRemoval || kind == kLocalPresence; }
    };
    // What the worker merged, waiting for the user-interface thread.
    struct Merged {
        // The copy of the model, when one was changed.
        bool hasModel = false;
        int generation = 0;
        // The copy holds every change up to this one.
        uint64_t seq = 0;
        Zelk::CMemberListModel model;
        // Whether a page of the department shown was merged, and whether
        // the answer's last page was among them.
        bool paged = false;
        bool ended = false;
        // Persons whose place changed or who left.
        std::vector<int> moved;
        // Persons whose presence changed, their place kept.
        std::vector<int> statuses;
        // Persons whose presence was told and who are not in the copy.
        std::vector<int> others;
        // Persons of the pages merged whose presence is not cached.
        std::vector<int> unknown;
        // The signatures (nothing for one not stored) and pictures of the
        // persons at the places the view showed, read after the merge.
        CContactListMemberRows::PersonsRead read;

        void Add(Merged&& later)
        {
            if (later.hasModel) {
                hasModel = true;
                generation = later.generation;
                seq = later.seq;
                model = std::move(later.model);
                read = std::move(later.read);
            }
            paged = paged || later.paged;
            ended = ended || later.ended;
            moved.insert(moved.end(), later.moved.begin(), later.moved.end());
            statuses.insert(statuses.end(), later.statuses.begin(), later.statuses.end());
            others.insert(others.end(), later.others.begin(), later.others.end());
            unknown.insert(unknown.end(), later.unknown.begin(), later.unknown.end());
        }
    };
    // Changes queued beyond the user-interface thread's own before the
    // worker is handed them without a page.
    static constexpr size_t kLocalChangesQueued = 64;

    std::mutex mutex;
    // Guarded by mutex. The frame's model (null once the frame is gone):
    // written only on the user-interface thread, under the mutex; read by
    // the worker under it.
    Zelk::CMemberListModel* shown = nullptr;
    // Counts the models shown (a department chosen or the list emptied).
    int generation = 0;
    uint64_t lastSeq = 0;
    std::vector<Change> queue;
    // A task is handed the queue and has not ended.
    bool scheduled = false;
    std::unique_ptr<Merged> ready;
    // The places of the model the list's view showed at the last hand-over.
    std::pair<size_t, size_t> placesInView{0, 0};
    // Of the worker's copy; written by the task under the mutex.
    int copyGeneration = -1;
    uint64_t appliedSeq = 0;
    // The task's own (one task at a time).
    Zelk::CMemberListModel copy;
    uint64_t copySeq = 0;

    // The hand-over goes (no longer waits for its turn).
    void HandingOver()
    {
        std::lock_guard<std::mutex> lock(mutex);
        delayed = false;
    }
    // Hand-overs are spaced by spacingMs (the program's clock): the
    // generation and time of the last one, the next one waits for its turn.
    std::uint32_t spacingMs = 0;
    int handedGeneration = -1;
    std::uint64_t lastHandOverMs = 0;
    // A hand-over waits for its turn.
    bool delayed = false;

    // How long the hand-over of a result of this generation waits; the
    // time of its hand-over is taken as the last. Under the mutex.
    std::uint32_t HandOverWait(int resultGeneration)
    {
        const std::uint64_t now = win::GetTickCount64();
        if (spacingMs == 0 || handedGeneration != resultGeneration || now >= lastHandOverMs + spacingMs) {
            handedGeneration = resultGeneration;
            lastHandOverMs = now;
            return 0;
        }
        const std::uint64_t at = lastHandOverMs + spacingMs;
        lastHandOverMs = at;
        return static_cast<std::uint32_t>(at - now);
    }

    // Queues a change of another thread; true when the queue must be
    // handed to the worker.
    bool Push(Change change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!shown)
            return false;
        change.seq = ++lastSeq;
        change.generation = generation;
        queue.push_back(std::move(change));
        if (scheduled)
            return false;
        scheduled = true;
        return true;
    }

    // The task: merges what is queued, in its order, into the copy, and
    // hands the result over (handOver once for each result the
    // user-interface thread has to take).
    void Run(const std::function<void()>& handOver)
    {
        for (;;) {
            std::vector<Change> batch;
            bool live = false;
            int copied = 0;
            std::pair<size_t, size_t> view{0, 0};
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (queue.empty() || !shown) {
                    queue.clear();
                    scheduled = false;
                    return;
                }
                batch.swap(queue);
                const bool loud =
                    std::any_of(batch.begin(), batch.end(), [](const Change& c) { return !c.Local(); });
                // The copy starts from the model shown, which holds every
                // change the user-interface thread made so far.
                if (loud && copyGeneration != generation) {
                    copy = *shown;
                    copyGeneration = generation;
                    copySeq = lastSeq;
                }
                live = copyGeneration == generation;
                copied = copyGeneration;
                view = placesInView;
            }
            Merged merged;
            bool worth = false;
            std::vector<int> unknown;
            for (Change& c : batch) {
                switch (c.kind) {
                case Change::kPage:
                    if (live && copy.DepartmentId() != 0 && copy.DepartmentId() == c.page.departmentId) {
                        unknown.insert(unknown.end(), c.page.unknown.begin(), c.page.unknown.end());
                        const std::vector<int> moved = copy.Merge(std::move(c.page.answered), c.page.gone);
                        merged.moved.insert(merged.moved.end(), moved.begin(), moved.end());
                        merged.paged = true;
                        merged.ended = merged.ended || c.page.last;
                        merged.hasModel = true;
                    }
                    break;
                case Change::kPresence:
                case Change::kLocalPresence: {
                    const bool local = c.kind == Change::kLocalPresence;
                    if (local && (!live || c.generation != copied || c.seq <= copySeq))
                        break;
                    // Presence told of persons not in the copy is read by
                    // the user-interface thread (a frequent contact's row).
                    std::vector<int> members;
                    for (const int id : c.ids) {
                        if (live && copy.Find(id))
                            members.push_back(id);
                        else if (!local)
                            merged.others.push_back(id);
                    }
                    std::vector<int> statuses(members.size(), Zelk::kMemberOffline);
                    Common::PresenceStatuses(members, [&](size_t i, int status) { statuses[i] = status; });
                    for (size_t i = 0; i < members.size(); ++i)
                        copy.SetStatus(members[i], statuses[i]);
                    if (!local && !members.empty()) {
                        merged.statuses.insert(merged.statuses.end(), members.begin(), members.end());
                        merged.hasModel = true;
                    }
                    break;
                }
                case Change::kLocalRemoval:
                    if (live && c.generation == copied && c.seq > copySeq)
                        for (const int id : c.ids)
                            copy.Remove(id);
                    break;
                }
            }
            if (live)
                copySeq = std::max(copySeq, batch.back().seq);
            merged.unknown = std::move(unknown);
            worth = merged.hasModel || !merged.others.empty();
            if (merged.hasModel) {
                merged.generation = copied;
                merged.seq = copySeq;
                merged.model = copy;
                // The rows the hand-over builds are most likely those at
                // the places the view showed: their signatures and pictures
                // are read here, not on the user-interface thread.
                if (merged.paged) {
                    std::vector<int> ids;
                    for (size_t place = view.first; place < copy.Count() && place < view.first + view.second; ++place)
                        ids.push_back(copy.At(place).id);
                    std::vector<std::pair<int, std::string>> read;
                    if (!ids.empty())
                        Zelk::ZelkRoster::GetInstance()->GetPersonSignatureList(ids, read);
                    for (const int id : ids)
                        merged.read.signatures.emplace(id, std::nullopt);
                    for (auto& signature : read)
                        merged.read.signatures[signature.first] = std::move(signature.second);
                    std::vector<std::wstring> icons = Zelk::GetPersonSessionIcons(ids);
                    for (size_t i = 0; i < icons.size() && i < ids.size(); ++i)
                        merged.read.icons.emplace(ids[i], std::move(icons[i]));
                }
            }
            bool hand = false;
            std::uint32_t wait = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!shown) {
                    queue.clear();
                    scheduled = false;
                    return;
                }
                if (live)
                    appliedSeq = copySeq;
                if (worth) {
                    if (ready) {
                        ready->Add(std::move(merged));
                    } else {
                        ready = std::make_unique<Merged>(std::move(merged));
                        hand = true;
                        wait = HandOverWait(copied);
                        delayed = wait != 0;
                    }
                }
            }
            // What is merged until the hand-over runs goes with it.
            if (hand && wait != 0)
                win::Schedule(wait, handOver);
            else if (hand)
                handOver();
        }
    }
};

CContactListFrame::CContactListFrame(ContactListFrameServices services)
    : m_services(std::move(services)), m_changes(std::make_shared<MemberChanges>())
{
    m_changes->shown = &m_members;
    m_changes->spacingMs = m_services.handOverSpacingMs;
}

CContactListFrame::~CContactListFrame()
{
    *m_alive = false;
    {
        std::lock_guard<std::mutex> lock(m_changes->mutex);
        m_changes->shown = nullptr;
        m_changes->queue.clear();
        m_changes->ready.reset();
    }
    Disconnect();
}

void CContactListFrame::ScheduleMerges()
{
    const std::shared_ptr<MemberChanges> changes = m_changes;
    const std::weak_ptr<bool> alive = m_alive;
    auto task = [this, changes, alive] {
        changes->Run([this, changes, alive] {
            changes->HandingOver();
            win::PostToUiWhileAlive(alive, [this] { TakeMerged(); });
        });
    };
    // Without a worker the user-interface thread merges, on a later turn.
    if (!m_services.sendOffUi || !m_services.sendOffUi(task))
        win::PostToUiWhileAlive(m_alive, task);
}

bool CContactListFrame::IsHandOverDelayed() const
{
    std::lock_guard<std::mutex> lock(m_changes->mutex);
    return m_changes->delayed;
}

void CContactListFrame::NoteLocalChange(bool removal, const std::vector<int>& ids)
{
    if (ids.empty())
        return;
    bool schedule = false;
    {
        std::lock_guard<std::mutex> lock(m_changes->mutex);
        // A copy made from now on starts from the model shown, which holds
        // the change already.
        if (m_changes->copyGeneration != m_changes->generation)
            return;
        MemberChanges::Change change;
        change.kind = removal ? MemberChanges::Change::kLocalRemoval : MemberChanges::Change::kLocalPresence;
        change.seq = ++m_changes->lastSeq;
        change.generation = m_changes->generation;
        change.ids = ids;
        m_changes->queue.push_back(std::move(change));
        for (const int id : ids)
            m_localChanges.push_back(LocalChange{m_changes->lastSeq, removal, id});
        // Those the worker's copy holds, and any copy waiting to be taken,
        // need not be made again.
        uint64_t held = m_changes->appliedSeq;
        if (m_changes->ready && m_changes->ready->hasModel)
            held = std::min(held, m_changes->ready->seq);
        m_localChanges.erase(std::remove_if(m_localChanges.begin(), m_localChanges.end(),
                                            [held](const LocalChange& c) { return c.seq <= held; }),
                             m_localChanges.end());
        if (!m_changes->scheduled && m_changes->queue.size() >= MemberChanges::kLocalChangesQueued) {
            m_changes->scheduled = true;
            schedule = true;
        }
    }
    if (schedule)
        ScheduleMerges();
}

void CContactListFrame::TakeMerged()
{
    std::unique_ptr<MemberChanges::Merged> merged;
    {
        std::lock_guard<std::mutex> lock(m_changes->mutex);
        merged.swap(m_changes->ready);
    }
    if (!merged)
        return;
    // What is left of it (the model swapped out) is freed on the worker.
    struct FreedOffUi {
        const ContactListFrameServices& services;
        std::unique_ptr<MemberChanges::Merged>& merged;
        ~FreedOffUi()
        {
            if (!merged || !services.sendOffUi)
                return;
            std::shared_ptr<MemberChanges::Merged> left(std::move(merged));
            services.sendOffUi([left] {});
        }
    } freed{m_services, merged};
    // The presence the pages taken lack is asked for together, from the
    // worker.
    if (!merged->unknown.empty() && m_services.requestStates) {
        const auto requestStates = m_services.requestStates;
        auto ask = [requestStates, unknown = std::move(merged->unknown)] { requestStates(unknown); };
        if (!m_services.sendOffUi || !m_services.sendOffUi(ask))
            ask();
    }
    std::vector<int> moved = std::move(merged->moved);
    // A copy of a department no longer chosen, or of one whose node is
    // not selected, is not shown.
    const bool taken = merged->hasModel && merged->generation == m_changes->generation &&
                       (!merged->paged || IsBreadcrumbNodeSelected(kContactDepartment, merged->model.DepartmentId()));
    if (taken) {
        // The changes made here since the copy was merged are made to it
        // again; the presence read first, outside the lock.
        std::vector<int> reread;
        for (const LocalChange& c : m_localChanges)
            if (c.seq > merged->seq && !c.removal)
                reread.push_back(c.id);
        std::vector<int> statuses(reread.size(), Zelk::kMemberOffline);
        Common::PresenceStatuses(reread, [&](size_t i, int status) { statuses[i] = status; });
        {
            std::lock_guard<std::mutex> lock(m_changes->mutex);
            std::swap(m_members, merged->model);
            size_t next = 0;
            for (const LocalChange& c : m_localChanges) {
                if (c.seq <= merged->seq)
                    continue;
                if (c.removal) {
                    if (m_members.Remove(c.id))
                        moved.push_back(c.id);
                } else {
                    m_members.SetStatus(c.id, statuses[next++]);
                }
            }
        }
        m_localChanges.erase(std::remove_if(m_localChanges.begin(), m_localChanges.end(),
                                            [&](const LocalChange& c) { return c.seq <= merged->seq; }),
                             m_localChanges.end());
        if (m_memberRows && (merged->paged || !moved.empty())) {
            // Only the rows laid out now show the signatures and pictures
            // read with the copy; a row built later reads its own.
            m_memberRows->UseRead(std::move(merged->read));
            m_memberRows->ModelChanged(moved);
            m_memberRows->ForgetRead();
        }
        for (const int id : merged->statuses) {
            const Zelk::MemberEntry* entry = m_members.Find(id);
            CContainerUI* row = m_memberRows && entry ? m_memberRows->RowOf(id) : nullptr;
            if (row)
                Common::SetItemStatus(row, entry->status);
        }
    } else if (!merged->statuses.empty()) {
        // Their presence is read here instead.
        merged->others.insert(merged->others.end(), merged->statuses.begin(), merged->statuses.end());
    }
    if (!merged->others.empty())
        RefreshPresences(merged->others);
    if (m_memberRows) {
        std::lock_guard<std::mutex> lock(m_changes->mutex);
        m_changes->placesInView = m_memberRows->PlacesInView();
    }
    if (!taken || !merged->paged)
        return;
    if (merged->ended)
        AnswerEnded();
    if (ShowsRows()) {
        ShowBreadcrumb(true);
        ShowPage(kPageList);
    } else if (!AwaitsAnswer(m_shownDepartment)) {
        ShowEmpty(kContactEmployee);
    }
    m_PaintManager.ReleasePaint();
}

void CContactListFrame::InitWindow()
{
    m_list = dynamic_cast<CListUI*>(m_PaintManager.FindControl(L"list_contact"));
    m_pages = dynamic_cast<CTabLayoutUI*>(m_PaintManager.FindControl(L"tab_contactlist"));
    m_emptyLabel = dynamic_cast<CLabelUI*>(m_PaintManager.FindControl(L"lab_contact_empty"));
    m_breadcrumb = dynamic_cast<CVerticalLayoutUI*>(m_PaintManager.FindControl(L"ver_contact_node"));
    m_line = m_PaintManager.FindControl(L"ctrl_line");
    // A department's answer changes the list every few ms: it is drawn once
    // a display frame, not once a page.
    m_PaintManager.SetPaintPacing(true);
    if (m_list)
        m_memberRows = std::make_unique<CContactListMemberRows>(m_list, m_members, m_services.sendOffUi);
    // The persons' rows built in view ask for the records the store lacks,
    // their icons too: from the worker.
    if (m_services.sendOffUi)
        Zelk::SetIconAskSender(m_services.sendOffUi);

    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalDepartmentMember.connect(this, &CContactListFrame::OnSignalDepartmentMember);
    roster->SignalDepartmentList.connect(this, &CContactListFrame::OnSignalDepartmentList);
    roster->SignalUserIconChanged.connect(this, &CContactListFrame::OnSignalUserIconChanged);
    roster->SignalUserInfo.connect(this, &CContactListFrame::OnSignalUserInfo);
    Zelk::ZelkGroup::GetInstance()->SignalCreateGroup.connect(this, &CContactListFrame::OnSignalCreateGroup);
    Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresencesChanged.connect(
        this, &CContactListFrame::OnSignalPresencesChanged);
    m_connected = true;
    if (m_services.startWorker)
        m_services.startWorker();
}

void CContactListFrame::Disconnect()
{
    if (!m_connected)
        return;
    m_connected = false;
    if (m_services.sendOffUi)
        Zelk::SetIconAskSender(nullptr);
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalDepartmentMember.disconnect(this);
    roster->SignalDepartmentList.disconnect(this);
    roster->SignalUserIconChanged.disconnect(this);
    roster->SignalUserInfo.disconnect(this);
    Zelk::ZelkGroup::GetInstance()->SignalCreateGroup.disconnect(this);
    Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresencesChanged.disconnect(this);
}

void CContactListFrame::OnFinalMessage(HWND)
{
    Disconnect();
    if (m_services.stopWorker)
        m_services.stopWorker();
}

CControlUI* CContactListFrame::CreateControl(LPCTSTR pstrClass)
{
    if (std::wstring(pstrClass) == L"StatusIcon")
        return new CStatusIconUI;
    return nullptr;
}

void CContactListFrame::OnUi(std::function<void()> work)
{
    if (win::IsUiThread())
        work();
    else
        win::PostToUiWhileAlive(m_alive, std::move(work));
}

void CContactListFrame::PostToParent(UINT msg, WPARAM w, LPARAM l)
{
    const HWND parent = win::GetParent(m_hWnd);
    if (parent && win::IsWindow(parent))
        win::PostMessage(parent, msg, w, l);
}

// ---- pages and breadcrumb ------------------------------------------------------------

void CContactListFrame::ShowPage(int index)
{
    if (m_pages)
        m_pages->SelectItem(index);
}

int CContactListFrame::GetPage() const { return m_pages ? m_pages->GetCurSel() : -1; }

void CContactListFrame::ShowBreadcrumb(bool show)
{
    if (m_breadcrumb)
        m_breadcrumb->SetVisible(show);
    if (m_line)
        m_line->SetVisible(show);
}

void CContactListFrame::ResetBreadcrumb()
{
    if (!m_breadcrumb)
        return;
    while (m_breadcrumb->GetCount() > 1)
        m_breadcrumb->RemoveAt(m_breadcrumb->GetCount() - 1);
    m_breadcrumb->SetFixedHeight(kBreadcrumbHeight);
    if (auto* first = dynamic_cast<CContainerUI*>(m_breadcrumb->GetItemAt(0)))
        first->RemoveAll();
}

void CContactListFrame::AddBreadcrumbNode(const std::wstring& nodeName, const std::wstring& text, bool prefixed,
                                          bool selected)
{
    if (!m_breadcrumb || m_breadcrumb->GetCount() == 0)
        return;
    auto* row = dynamic_cast<CHorizontalLayoutUI*>(m_breadcrumb->GetItemAt(m_breadcrumb->GetCount() - 1));
    if (!row)
        return;
    auto* node = new COptionUI;
    node->SetName(nodeName);
    node->SetText(prefixed ? L" >  " + text : text);
    node->SetAttribute(L"align", L"left");
    node->SetAttribute(L"valign", L"vcenter");
    node->SetFont(1);
    node->SetSelectedBkColor(0xFFFFFFFF);
    node->SetTextColor(0xFF47AFE5);
    node->SetSelectedTextColor(0xFF1A1A1A);
    node->SetDisabledTextColor(0xFF1A1A1A);
    node->SetAttribute(L"autocalcwidth", L"true");
    node->SetGroup(L"Depart_Node");
    node->SetFixedWidth(BreadcrumbTextWidth(node->GetText()));
    node->SetFixedHeight(24);

    if (row->GetCount() == 0) {
        row->Add(node);
    } else {
        // Only the newest node is disabled; the one before it can be chosen again.
        int used = 0;
        for (int i = 0; i < row->GetCount(); ++i)
            used += row->GetItemAt(i)->GetFixedWidth();
        row->GetItemAt(row->GetCount() - 1)->SetMouseEnabled(true);
        // The row's real width: laid out first when a node came since (at
        // once when nothing changed since the last layout).
        m_PaintManager.UpdateLayout();
        const RECT pos = row->GetPos();
        const int free = static_cast<int>(pos.right - pos.left) - used;
        if (free > node->GetFixedWidth()) {
            row->Add(node);
        } else {
            const int rows = m_breadcrumb->GetCount();
            m_breadcrumb->SetFixedHeight(rows * kBreadcrumbRowStep + kBreadcrumbHeight);
            auto* next = new CHorizontalLayoutUI;
            next->SetFixedHeight(30);
            next->SetName(RowName(rows + 1));
            next->SetBkColor(0xFFFFFFFF);
            m_breadcrumb->Add(next);
            next->Add(node);
        }
    }
    node->Selected(selected);
}

int CContactListFrame::BreadcrumbTextWidth(const std::wstring& text)
{
    // The user goes back and forth between a few departments: their texts
    // are measured once each (the breadcrumb's font does not change).
    const auto known = m_breadcrumbWidths.find(text);
    if (known != m_breadcrumbWidths.end())
        return known->second;
    if (m_breadcrumbWidths.size() >= kBreadcrumbWidthsKept)
        m_breadcrumbWidths.clear();
    const int width = static_cast<int>(Common::MeasureText(text, &m_PaintManager, 1).cx);
    m_breadcrumbWidths.emplace(text, width);
    return width;
}

bool CContactListFrame::IsBreadcrumbNodeSelected(int kind, int id) const
{
    if (!m_breadcrumb)
        return false;
    const std::wstring name = ContactItemName(kDepartNodePrefix, kind, id);
    for (int r = 0; r < m_breadcrumb->GetCount(); ++r) {
        auto* row = dynamic_cast<CContainerUI*>(m_breadcrumb->GetItemAt(r));
        for (int i = 0; row && i < row->GetCount(); ++i) {
            auto* node = dynamic_cast<COptionUI*>(row->GetItemAt(i));
            if (node && node->GetName() == name && node->IsSelected())
                return true;
        }
    }
    return false;
}

void CContactListFrame::OnBreadcrumbSelected(CControlUI* control)
{
    auto* node = dynamic_cast<COptionUI*>(control);
    if (!node || !node->IsSelected() || !m_breadcrumb)
        return;
    if (m_list) {
        const SIZE scroll = m_list->GetScrollPos();
        m_list->SetScrollPos(SIZE{scroll.cx, 0});
    }
    node->SetMouseEnabled(false);
    m_PaintManager.HoldPaint(kFirstRowsWaitMs);
    ClearList();
    ShowPage(kPageLoading);
    if (m_services.cancelCurrent)
        m_services.cancelCurrent();

    const int id = ParseItemNumber(node->GetName());
    m_selectedDepartment = id;
    if (id != 0) {
        ShowMembers(id);
        // The server answers what changed since the stored stamp, page by
        // page, each page shown as it arrives.
        if (m_services.requestMemberPages) {
            AwaitAnswer(id);
            m_services.requestMemberPages(id);
        }
    }
    RequestDepartments(id);

    // Everything after the chosen node goes.
    for (int r = 0; r < m_breadcrumb->GetCount(); ++r) {
        auto* row = dynamic_cast<CContainerUI*>(m_breadcrumb->GetItemAt(r));
        const int at = row ? row->GetItemIndex(node) : -1;
        if (at < 0)
            continue;
        while (row->GetCount() > at + 1)
            row->RemoveAt(row->GetCount() - 1);
        while (m_breadcrumb->GetCount() > r + 1) {
            m_breadcrumb->RemoveAt(m_breadcrumb->GetCount() - 1);
            m_breadcrumb->SetFixedHeight(m_breadcrumb->GetFixedHeight() - kBreadcrumbRowStep);
        }
        break;
    }
}

// ---- lists ------------------------------------------------------------------------------

void CContactListFrame::ClearList()
{
    {
        std::lock_guard<std::mutex> lock(m_changes->mutex);
        m_members.Reset(0, m_members.Mode());
        ++m_changes->generation;
        if (m_memberRows)
            m_changes->placesInView = m_memberRows->PlacesInView();
    }
    m_localChanges.clear();
    m_shownDepartment = 0;
    AnswerEnded();
    if (!m_list)
        return;
    if (m_memberRows)
        m_memberRows->ListClearing();
    m_list->RemoveAll();
    if (m_memberRows)
        m_memberRows->ListCleared();
}

void CContactListFrame::RequestDepartments(int id)
{
    if (m_services.postRequest)
        m_services.postRequest(kContactDepartment, id, m_hWnd);
}

std::vector<Zelk::MemberRecord> CContactListFrame::MemberRecords(Zelk::DepartmentMemberSeq& rows,
                                                                 std::vector<int>* gone,
                                                                 std::vector<int>& unknown) const
{
    std::vector<Zelk::MemberRecord> records;
    records.reserve(rows.size());
    std::vector<int> ids;
    ids.reserve(rows.size());
    for (Zelk::DepartmentMember& m : rows) {
        if (m.type != 0)
            continue;
        // Those who left the department, and rows without a name, are not
        // shown.
        if (m.state != 0 || m.name.empty()) {
            if (gone)
                gone->push_back(m.member_id);
            continue;
        }
        records.push_back(Zelk::MemberRecord{m.member_id, m.sort_id, std::move(m.name), Zelk::kMemberOffline});
        ids.push_back(m.member_id);
    }
    std::vector<char> known(ids.size(), 0);
    Common::PresenceStatuses(ids, [&](size_t i, int status) {
        records[i].status = status;
        known[i] = 1;
    });
    for (size_t i = 0; i < ids.size(); ++i)
        if (!known[i])
            unknown.push_back(ids[i]);
    return records;
}

void CContactListFrame::ShowMembers(int id)
{
    const int mode = m_services.personOrder ? m_services.personOrder() : 1;
    m_shownDepartment = id;
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    int mapped = id;
    Zelk::DepartmentMemberSeq rows;
    std::vector<int> unknown;
    std::vector<Zelk::MemberRecord> records;
    if (roster->GetRealDepartmentId(id, mapped) && roster->GetDepartmentMemberList(mapped, rows))
        records = MemberRecords(rows, nullptr, unknown);
    {
        std::lock_guard<std::mutex> lock(m_changes->mutex);
        m_members.Reset(id, mode);
        m_members.Assign(std::move(records));
        ++m_changes->generation;
        if (m_memberRows)
            m_changes->placesInView = m_memberRows->PlacesInView();
    }
    m_localChanges.clear();
    if (m_memberRows)
        m_memberRows->ModelReplaced();
    // Only the states not cached are asked for: the cached ones are kept
    // current by the presence refresh.
    if (!unknown.empty() && m_services.requestStates)
        m_services.requestStates(unknown);
    if (m_members.Count() > 0) {
        ShowBreadcrumb(true);
        ShowPage(kPageList);
    }
}

bool CContactListFrame::ShowsRows() const { return m_members.Count() > 0 || (m_list && m_list->GetCount() > 0); }

int CContactListFrame::GetRowCount() const
{
    const int built = m_memberRows ? m_memberRows->BuiltCount() : 0;
    return static_cast<int>(m_members.Count()) + (m_list ? m_list->GetCount() - built : 0);
}

CContainerUI* CContactListFrame::BuildMemberRow(int userId)
{
    return m_memberRows ? m_memberRows->BuildRow(userId) : nullptr;
}

void CContactListFrame::ShowGroupCategory(int kind)
{
    ShowPage(kPageLoading);
    if (m_services.cancelCurrent)
        m_services.cancelCurrent();
    if (m_services.postRequest)
        m_services.postRequest(kind, -1, m_hWnd);
}

void CContactListFrame::ShowFrequentContacts() { ShowGroupCategory(kContactFrequent); }

void CContactListFrame::ShowOwnPhone()
{
    ShowPage(kPageOwnPhone);
    if (m_line)
        m_line->SetVisible(false);
}

void CContactListFrame::AwaitAnswer(int departmentId)
{
    AnswerEnded();
    m_awaitedDepartment = departmentId;
    const std::weak_ptr<bool> alive = m_alive;
    m_answerWait = win::Schedule(kAnswerWaitMs, [this, alive, departmentId] {
        win::PostToUiWhileAlive(alive, [this, departmentId] {
            if (!AwaitsAnswer(departmentId))
                return;
            m_answerWait = 0;
            AnswerEnded();
            if (m_shownDepartment == departmentId && !ShowsRows() && GetPage() == kPageLoading)
                ShowEmpty(kContactEmployee);
        });
    });
}

void CContactListFrame::AnswerEnded()
{
    m_awaitedDepartment = 0;
    if (m_answerWait != 0)
        win::CancelScheduled(m_answerWait);
    m_answerWait = 0;
}

void CContactListFrame::ShowEmpty(int kind)
{
    ShowPage(kPageEmpty);
    if (const wchar_t* image = EmptyImage(kind))
        if (m_emptyLabel)
            m_emptyLabel->SetBkImage(image);
}

CControlUI* CContactListFrame::FindRow(int kind, int id) const
{
    if (!m_list)
        return nullptr;
    if (kind == kContactEmployee)
        return m_memberRows ? m_memberRows->RowOf(id) : nullptr;
    const std::wstring name = ContactItemName(RowPrefix(kind), kind, id);
    for (int i = 0; i < m_list->GetCount(); ++i)
        if (m_list->GetItemAt(i)->GetName() == name)
            return m_list->GetItemAt(i);
    return nullptr;
}

void CContactListFrame::InsertRows(std::vector<CControlUI*>& rows)
{
    // A row replaces the shown row of its name; of one name twice in the
    // result the later wins. The list is gone through once, not per row.
    std::unordered_map<std::wstring, size_t> last;
    for (size_t i = 0; i < rows.size(); ++i)
        last[rows[i]->GetName()] = i;
    std::vector<CControlUI*> fresh;
    fresh.reserve(last.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        CControlUI* row = rows[i];
        if (last[row->GetName()] != i) {
            delete row;
            continue;
        }
        // The worker read the presence when it built the row and asked for
        // what it did not know; an answer that came before the row arrived
        // here found nothing to change, so the row reads it again now.
        if (Common::ParseItemKind(row->GetName()) == kContactFrequent)
            if (auto* container = dynamic_cast<CContainerUI*>(row))
                Common::SetItemStatus(container, Common::PresenceStatus(ParseItemNumber(row->GetName())));
        fresh.push_back(row);
    }
    rows.clear();
    m_list->RemoveRowsIf([&](CControlUI* row) { return last.count(row->GetName()) != 0; });
    if (!m_list->AddRowsAt(fresh, m_list->GetCount())) {
        for (CControlUI* row : fresh)
            delete row;
    }
}

LRESULT CContactListFrame::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (msg == Zelk::UM_CONTACTLIST_RESULT) {
        OnWorkerResult(static_cast<int>(w),
                       std::unique_ptr<Zelk::ContactListResult>(reinterpret_cast<Zelk::ContactListResult*>(l)));
    } else if (msg == UM_MENU_COMMAND) {
        OnMenuCommand(w);
    }
    return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
}

void CContactListFrame::OnWorkerResult(int kind, std::unique_ptr<Zelk::ContactListResult> result)
{
    if (!result)
        return;
    const bool departmentResult = kind == kContactDepartment;
    const bool taken = departmentResult ? (m_category == kContactOrganisation || m_category == kContactDepartment)
                                        : kind == m_category;
    if (!taken || !m_list)
        return;
    const int argument = result->argument;
    std::vector<CControlUI*> rows = result->TakeItems();
    // Rows not inserted stay the result's to free.
    struct Leftovers {
        std::vector<CControlUI*>& rows;
        ~Leftovers()
        {
            for (CControlUI* row : rows)
                delete row;
        }
    } leftovers{rows};

    if (departmentResult) {
        // A result for a department no longer chosen is dropped.
        if (!IsBreadcrumbNodeSelected(kContactDepartment, argument))
            return;
        int mapped = 0;
        if (argument >= 1 && !Zelk::ZelkRoster::GetInstance()->GetRealDepartmentId(argument, mapped))
            return;
        // It holds every sub-department of the department: the row of one
        // no longer among them (dissolved, or no longer visible) goes.
        std::unordered_set<std::wstring> built;
        for (CControlUI* row : rows)
            built.insert(row->GetName());
        m_list->RemoveRowsIf([&](CControlUI* row) {
            return Common::ParseItemKind(row->GetName()) == kContactDepartment && built.count(row->GetName()) == 0;
        });
        InsertRows(rows);
    } else if (!rows.empty()) {
        InsertRows(rows);
        m_list->SetVisible(true);
    }

    ShowBreadcrumb(departmentResult && !(!ShowsRows() && argument == 0));
    // A department without rows stored may still get its persons from the
    // server: its click's drawing stays held for them (at most
    // kFirstRowsWaitMs), and its waiting page stays until the answer ends.
    if (ShowsRows()) {
        ShowPage(kPageList);
        m_PaintManager.ReleasePaint();
    } else if (!departmentResult || !AwaitsAnswer(argument)) {
        ShowEmpty(m_breadcrumb && m_breadcrumb->IsVisible() ? kContactEmployee
                  : departmentResult                          ? kContactDepartment
                                                              : kind);
    }
}

// ---- changes merged into the shown list ------------------------------------------------

void CContactListFrame::OnDiscussionsChanged(const Zelk::ContactSeq& contacts)
{
    if (!m_list)
        return;
    std::vector<CControlUI*> fresh;
    for (const Zelk::Contact& c : contacts) {
        if (c.type != 1)
            continue;
        if (auto* row = dynamic_cast<CContainerUI*>(FindRow(kContactDiscussion, c.contact_id))) {
            if (c.state == 1)
                m_list->Remove(row);
            else
                Common::SetGroupData(row, kContactDiscussion, c.contact_id);
        } else if (c.state == 0) {
            CContactListItemUI* row = Common::CreateListItem();
            Common::SetGroupData(row, kContactDiscussion, c.contact_id);
            fresh.push_back(row);
        }
    }
    InsertRows(fresh);
    if (m_list->GetCount() == 0)
        ShowEmpty(kContactDiscussion);
    else
        ShowPage(kPageList);
}

void CContactListFrame::OnGroupsChanged(const Zelk::GroupInfoSeq& groups)
{
    if (!m_list)
        return;
    std::vector<CControlUI*> fresh;
    for (const Zelk::GroupInfo& g : groups) {
        if (g.type != 0)
            continue;
        if (auto* row = dynamic_cast<CContainerUI*>(FindRow(kContactGroup, g.gid))) {
            if (g.state != 0)
                m_list->Remove(row);
            else
                Common::SetGroupData(row, kContactGroup, g.gid);
        } else if (g.state == 0) {
            CContactListItemUI* row = Common::CreateListItem();
            Common::SetGroupData(row, kContactGroup, g.gid);
            fresh.push_back(row);
        }
    }
    InsertRows(fresh);
    if (m_list->GetCount() == 0)
        ShowEmpty(kContactGroup);
    else
        ShowPage(kPageList);
}

void CContactListFrame::OnFrequentContactsChanged(const Zelk::ContactSeq& contacts)
{
    if (!m_list)
        return;
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    std::vector<CControlUI*> fresh;
    std::vector<int> freshIds;
    for (const Zelk::Contact& c : contacts) {
        if (c.type != 0)
            continue;
        const bool kept = c.state != 1 && !roster->IsUserLeft(c.contact_id);
        if (auto* row = dynamic_cast<CContainerUI*>(FindRow(kContactFrequent, c.contact_id))) {
            if (kept)
                Common::SetEmployeeData(row, kContactFrequent, c.contact_id, 0);
            else
                m_list->Remove(row);
        } else if (c.state == 0 && kept) {
            if (CContactListItemUI* row = FilledPersonRow(c.contact_id)) {
                fresh.push_back(row);
                freshIds.push_back(c.contact_id);
            }
        }
    }
    InsertRows(fresh);
    RequestUnknownStates(freshIds);
    if (m_list->GetCount() == 0)
        ShowEmpty(kContactFrequent);
    else
        ShowPage(kPageList);
}

void CContactListFrame::AddOrUpdateFrequentContact(int kind, int userId)
{
    if (!m_list)
        return;
    if (auto* row = dynamic_cast<CContainerUI*>(FindRow(kind, userId))) {
        Common::SetEmployeeData(row, kind, userId, 0);
    } else if (CContactListItemUI* fresh = FilledPersonRow(userId)) {
        m_list->Add(fresh);
        RequestUnknownStates({userId});
    }
    if (m_list->GetCount() > 0)
        ShowPage(kPageList);
    else
        ShowEmpty(kContactFrequent);
}

CContactListItemUI* CContactListFrame::FilledPersonRow(int userId)
{
    // A person not stored yet leaves the row blank: it is asked for, and his
    // row comes with the answer (OnSignalUserInfo).
    std::unique_ptr<CContactListItemUI> row(Common::CreateListItem());
    Common::SetEmployeeData(row.get(), kContactFrequent, userId, 0);
    return row->GetName().empty() ? nullptr : row.release();
}

void CContactListFrame::RequestUnknownStates(const std::vector<int>& ids)
{
    std::vector<int> unknown, known;
    for (int id : ids) {
        int status = 3;
        (Common::PresenceStatus(id, status) ? known : unknown).push_back(id);
    }
    if (!unknown.empty() && m_services.requestStates)
        m_services.requestStates(unknown);
    if (!known.empty() && m_services.keepStates)
        m_services.keepStates(known);
}

void CContactListFrame::AddOrUpdateGroupRow(int kind, int groupId)
{
    if (!m_list)
        return;
    if (auto* row = dynamic_cast<CContainerUI*>(FindRow(kind, groupId))) {
        Common::SetGroupData(row, kind, groupId);
    } else {
        CContactListItemUI* fresh = Common::CreateListItem();
        Common::SetGroupData(fresh, kind, groupId);
        m_list->Add(fresh);
    }
    if (m_list->GetCount() > 0)
        ShowPage(kPageList);
    else
        ShowEmpty(kContactFrequent);
}

void CContactListFrame::RemoveRow(int kind, int id)
{
    if (kind == kContactEmployee) {
        bool removed = false;
        {
            std::lock_guard<std::mutex> lock(m_changes->mutex);
            removed = m_members.Remove(id);
        }
        if (removed) {
            NoteLocalChange(true, {id});
            if (m_memberRows)
                m_memberRows->ModelChanged({id});
        }
    } else if (CControlUI* row = FindRow(kind, id)) {
        m_list->Remove(row);
    }
    if (m_list && !ShowsRows())
        ShowEmpty(kind);
}

void CContactListFrame::RefreshPresences(const std::vector<int>& userIds)
{
    // The department's persons among them read their states under one lock;
    // anyone else's row (a frequent contact) is found as one change.
    std::vector<int> members;
    members.reserve(userIds.size());
    for (const int id : userIds) {
        if (m_members.Find(id))
            members.push_back(id);
        else
            RefreshUserRow(id);
    }
    // A built row takes the state read here: its head picture does not
    // follow the presence (a new picture comes with its own signal), so the
    // store is not read again for it.
    std::vector<int> statuses(members.size(), Zelk::kMemberOffline);
    Common::PresenceStatuses(members, [&](size_t i, int status) { statuses[i] = status; });
    {
        std::lock_guard<std::mutex> lock(m_changes->mutex);
        for (size_t i = 0; i < members.size(); ++i)
            m_members.SetStatus(members[i], statuses[i]);
    }
    NoteLocalChange(false, members);
    for (size_t i = 0; i < members.size(); ++i)
        if (CContainerUI* row = m_memberRows ? m_memberRows->RowOf(members[i]) : nullptr)
            Common::SetItemStatus(row, statuses[i]);
}

void CContactListFrame::RefreshUserRow(int userId)
{
    // A department's person is found in the model, whose rows are mostly not
    // built: no walk through the list.
    if (m_members.Find(userId)) {
        const int status = Common::PresenceStatus(userId);
        {
            std::lock_guard<std::mutex> lock(m_changes->mutex);
            m_members.SetStatus(userId, status);
        }
        NoteLocalChange(false, {userId});
        if (CContainerUI* row = m_memberRows ? m_memberRows->RowOf(userId) : nullptr)
            Common::SetItemPresence(row, userId);
        return;
    }
    if (auto* container = dynamic_cast<CContainerUI*>(FindRow(kContactFrequent, userId)))
        Common::SetItemPresence(container, userId);
}

// ---- rows: clicks and menus -----------------------------------------------------------

void CContactListFrame::Notify(TNotifyUI& msg)
{
    CControlUI* sender = msg.pSender;
    if (!sender)
        return;
    const std::wstring name = sender->GetName();
    const bool isRow = m_list && sender->GetParent() && m_list->GetItemIndex(sender) >= 0;
    if (msg.sType == DUI_MSGTYPE_ITEMCLICK && isRow) {
        OnItemClick(Common::ParseItemKind(name), ParseItemNumber(name));
    } else if (msg.sType == DUI_MSGTYPE_ITEMRCLICK && isRow) {
        OnItemRightClick(Common::ParseItemKind(name), ParseItemNumber(name));
    } else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && name.compare(0, wcslen(kDepartNodePrefix), kDepartNodePrefix) == 0) {
        OnBreadcrumbSelected(sender);
    } else if (msg.sType == DUI_MSGTYPE_CLICK && name == L"personal_mobilephone") {
        PostToParent(UM_OPEN_SESSION, kOwnPhoneSession, static_cast<LPARAM>(OwnUserId()));
    }
}

void CContactListFrame::OnItemClick(int kind, int id)
{
    switch (kind) {
    case kContactGroup:
    case kContactDiscussion:
        PostToParent(UM_OPEN_SESSION, static_cast<WPARAM>(SessionTypeOf(kind)), static_cast<LPARAM>(id));
        break;
    case kContactDepartment: {
        // The breadcrumb's new node is drawn with the department's first
        // rows, as the rest of the click's drawing (see OnBreadcrumbSelected).
        m_PaintManager.HoldPaint(kFirstRowsWaitMs);
        std::wstring name;
        Zelk::ZelkRoster::GetInstance()->GetDepartmentName(id, name);
        AddBreadcrumbNode(ContactItemName(kDepartNodePrefix, kContactDepartment, id), name, true, true);
        break;
    }
    case kContactEmployee:
    case kContactFrequent: {
        Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
        roster->ReqOneUserInfo(id, new Zelk::RosterCookie(id, Zelk::kRosterCookieDetails));
        if (m_services.runUserCard)
            m_services.runUserCard(win::GetParent(m_hWnd), id);
        // The frame may be gone once the card's loop returned.
        if (!*m_alive || !m_list)
            return;
        if (roster->IsUserLeft(id) && kind == kContactEmployee) {
            RemoveRow(kContactEmployee, id);
        } else if (roster->IsUserLeft(id)) {
            for (int i = 0; i < m_list->GetCount(); ++i) {
                const ContactItemTag* tag = ItemTagOf(m_list->GetItemAt(i));
                if (tag && tag->id == id) {
                    m_list->RemoveAt(i);
                    break;
                }
            }
        }
        m_list->SetFocus();
        break;
    }
    default:
        break;
    }
}

void CContactListFrame::OnItemRightClick(int kind, int id)
{
    const wchar_t* file = nullptr;
    int height = 0;
    switch (kind) {
    case kContactGroup:
    case kContactDiscussion:
        file = L"main/xml/contactslist/GroupItemMenu.xml";
        height = 60;
        break;
    case kContactDepartment:
        if (m_services.mayCreateGroup && m_services.mayCreateGroup()) {
            file = L"main/xml/contactslist/CreateGroupChatMenu.xml";
            height = 30;
        }
        break;
    case kContactEmployee:
        if (id != OwnUserId()) {
            file = L"main/xml/contactslist/EmployeeRCMenu.xml";
            height = 64;
        }
        break;
    case kContactFrequent:
        file = L"main/xml/contactslist/FriendRCMenu.xml";
        height = 64;
        break;
    default:
        break;
    }
    if (m_menuWindow && win::IsWindow(m_menuWindow))
        win::PostMessage(m_menuWindow, WM_CLOSE, 0, 0);
    m_menuWindow = nullptr;
    m_lastMenu = nullptr;
    m_lastMenuFile.clear();
    if (!file)
        return;
    POINT cursor{};
    GetCursorPos(&cursor);
    auto* menu = new CMenuWnd;
    menu->Init(nullptr, file, cursor, &m_PaintManager, nullptr,
               static_cast<DWORD>(CalcMenuAlign(height, kMenuWidth, cursor)));
    m_menuWindow = menu->GetHWND();
    m_lastMenu = menu;
    m_lastMenuFile = file;
}

void CContactListFrame::OnMenuCommand(WPARAM item)
{
    if (!m_list || m_list->GetCurSel() < 0)
        return;
    const std::wstring name = m_list->GetItemAt(m_list->GetCurSel())->GetName();
    const int kind = Common::ParseItemKind(name);
    const int id = ParseItemNumber(name);
    auto is = [item](const wchar_t* itemName) { return item == RegisterWindowMessage(itemName); };
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    if (is(L"contactlistemployeemenu_onaddcontacttree")) {
        roster->ReqAddContactPerson(id);
    } else if (is(L"contactlistfriendmenu_onchat") || is(L"contactlistemployeemenu_onchat")) {
        PostToParent(UM_OPEN_SESSION, 0, static_cast<LPARAM>(id));
    } else if (is(L"contactlistfriendmenu_onremovefriendnode")) {
        roster->ReqDelContactPerson(id);
    } else if (is(L"contact_team_group_onchat")) {
        PostToParent(UM_OPEN_SESSION, static_cast<WPARAM>(SessionTypeOf(kind)), static_cast<LPARAM>(id));
    } else if (is(L"contact_team_group_data")) {
        PostToParent(UM_SHOW_SESSION_INFO, static_cast<WPARAM>(SessionTypeOf(kind)), static_cast<LPARAM>(id));
    } else if (is(L"create_group_chat_menu") && kind == kContactDepartment) {
        Zelk::DepartmentSummary department{};
        const bool found = roster->GetDepartmentSummary(id, department);
        if (!found || !CreateGroupFromDepartment(id, Zelk::Utf8ToWide(department.name)))
            ShowWinMessageBox(m_hWnd, L"提示", L"创建群组失败!", L"确定", L"", 0);
    }
}

bool CContactListFrame::CreateGroupFromDepartment(int departmentId, const std::wstring& name)
{
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    const int me = OwnUserId();
    Quarn::PersonInfo person;
    const bool known = roster->GetPerson(me, person);

    Zelk::GroupMemberSeq members(2);
    Zelk::GroupMember& self = members[0];
    self.member_id = me;
    self.member_name = known ? person.name : std::to_string(me) + "获取不到个人详情";
    self.sex = known ? person.sex : 2;
    self.type = 0;
    self.state = 0;
    self.role = 0;
    self.s_last_update = 0;

    Zelk::GroupMember& department = members[1];
    Zelk::DepartmentDetail detail{};
    department.member_id = departmentId;
    department.member_name = roster->GetDepartmentDetail(departmentId, detail)
                                 ? detail.name
                                 : std::to_string(departmentId) + "获取不到部门详情";
    department.sex = 2;
    department.type = 1;
    department.state = 0;
    department.role = 1;
    department.s_last_update = 0;

    Zelk::GroupInfo group{};
    group.gid = 0;
    group.gname = Zelk::WideToUtf8(name);
    group.creater_id = me;
    if (known)
        group.create_name = person.name;
    group.state = 0;
    group.type = 0;
    int limit = 500;
    if (!Zelk::LoginUnities::GetInstance()->GetConfigInt("zelk_perm_group_max_size", limit))
        limit = 500;
    group.user_limit_num = limit;
    group.session_id = 0;
    group.s_last_update = 0;
    return Zelk::ZelkGroup::GetInstance()->ReqCreateGroup(group, members, m_hWnd);
}

// ---- signal slots ---------------------------------------------------------------------

void CContactListFrame::OnSignalDepartmentMember(const std::string&, int departmentId,
                                                 const Zelk::DepartmentMemberSeq& members)
{
    // Each page shows as it arrives: its persons take their places in the
    // list, whatever request of the department brought them. Their presence
    // is looked up, and what the cache lacks asked for, here on the answer's
    // thread: the user-interface thread only places them.
    if (departmentId == 0 || departmentId != m_shownDepartment.load())
        return;
    Zelk::DepartmentMemberSeq page = members;
    std::vector<int> gone;
    std::vector<int> unknown;
    std::vector<Zelk::MemberRecord> answered = MemberRecords(page, &gone, unknown);
    const bool last = members.size() < static_cast<size_t>(Zelk::kDepartmentMemberPageSize);
    if (answered.empty() && gone.empty() && !last)
        return;
    // Merged on the worker in turn with the presence told meanwhile; one
    // hand-over to the user-interface thread takes every page merged by the
    // time it runs, and one request asks for the presence they lack.
    MemberChanges::Change change;
    change.kind = MemberChanges::Change::kPage;
    change.page = MemberPage{departmentId, std::move(answered), std::move(gone), std::move(unknown), last};
    if (m_changes->Push(std::move(change)))
        ScheduleMerges();
}

void CContactListFrame::OnSignalDepartmentList(const Zelk::DepartmentSummarySeq&)
{
    OnUi([this] { RequestDepartments(0); });
}

void CContactListFrame::OnSignalUserIconChanged(int userId, bool ok)
{
    if (ok)
        OnUi([this, userId] {
            if (m_memberRows)
                m_memberRows->PicturesChanged();
            RefreshUserRow(userId);
        });
}

void CContactListFrame::OnSignalUserInfo(const Ice::LocalObjectPtr& cookie)
{
    const Zelk::RosterCookiePtr answer = Zelk::RosterAnswerOfKind(cookie, Zelk::kRosterCookieTreeMenu);
    if (!answer)
        return;
    const std::vector<int> ids = answer->ids.empty() ? std::vector<int>{answer->id} : answer->ids;
    OnUi([this, ids] {
        Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
        Zelk::ContactSeq contacts;
        if (m_category != kContactFrequent || !roster->GetContactList(contacts))
            return;
        // Only a person the answer stored: another request for one it did
        // not would ask again and again.
        for (int id : ids)
            for (const Zelk::Contact& c : contacts)
                if (c.contact_id == id && c.type == 0 && c.state == 0 && roster->IsPersonExist(id))
                    AddOrUpdateFrequentContact(kContactFrequent, id);
    });
}

void CContactListFrame::OnSignalCreateGroup(int, const std::string& error, HWND window)
{
    // Only a refusal of a group this pane asked for; success opens the
    // group's chat elsewhere (the organisation tab).
    if (error.empty() || window != m_hWnd)
        return;
    LOG(ERROR) << "[CContactListFrame]==>create group from department refused: " << error;
    OnUi([this] { ShowWinMessageBox(m_hWnd, L"提示", L"创建群组失败!", L"确定", L"", 0); });
}

void CContactListFrame::OnSignalPresencesChanged(const std::vector<int>& userIds)
{
    if (userIds.empty())
        return;
    // Without a worker the user-interface thread shows them at once.
    if (win::IsUiThread() && !m_services.sendOffUi) {
        RefreshPresences(userIds);
        return;
    }
    // In turn with the pages: a person a page not yet shown brings keeps
    // the presence told after it. Told on the user-interface thread too (an
    // answer for a department brings hundreds), they are merged on the
    // worker and shown with the next hand-over.
    MemberChanges::Change change;
    change.kind = MemberChanges::Change::kPresence;
    change.ids = userIds;
    if (m_changes->Push(std::move(change)))
        ScheduleMerges();
}

} // namespace DuiLib
