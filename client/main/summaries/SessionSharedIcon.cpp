/*
 * Turns a session or person id into the path of the picture to draw. For a person, the icon record
 * gives the head's path, a check of the file on disk decides whether it can be shown, and a
 * default picture or an empty string covers the rest. Lookups reach stores, disk, clock and
 * requests through a replaceable set of callables, copied out of one mutex-guarded state so that
 * most of them run unlocked. A missing record or picture starts a request that the same state
 * keeps from repeating; when the answer is reported, that entry is dropped and a later lookup may
 * ask again.
 */
#include "main/summaries/SessionSharedIcon.h"

#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"

#include <duilib/UIManager.h>

#include <glog/logging.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <unordered_map>

namespace Zelk {

namespace {

// Gives one spelling to paths that come with either separator, so the same file does not get two
// entries in the verdict cache, which is keyed by the path string.
std::wstring Slashes(std::wstring path)
{
    for (auto& c : path) {
        if (c == L'\\')
            c = L'/';
    }
    return path;
}

// What a picture file's first and last bytes tell: the common kinds say
// where they end (PNG's last chunk, JPEG's end marker, GIF's trailer, BMP
// its own size), so a list of a department's heads need not decode every
// one. A file that does not plainly end is decoded, and what the decoder
// takes shows; a BMP shorter than it says is cut, though the decoder would
// take its first lines.
enum class FileEnds { Whole, Cut, Unsure };

// Compares only the first 16 and last 12 bytes, so damage in the middle of a file with a proper
// end still counts as Whole. Unsure covers unknown kinds as well as known kinds with an unexpected
// end, for example a JPEG with extra bytes after its end marker.
FileEnds PictureEnds(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileEnds::Cut;
    const QByteArray head = file.read(16);
    // For a file shorter than 12 bytes the offset would be negative; clamped to 0, the tail is
    // then the entire file and overlaps the head.
    if (!file.seek(std::max<qint64>(0, size - 12)))
        return FileEnds::Cut;
    const QByteArray tail = file.read(12);
    bool whole = false;
    // The closing chunk is compared as exactly 12 bytes: a zero length, the name IEND and its
    // checksum. The explicit length is needed because the literal begins with zero bytes, at which
    // a plain C string would end.
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        whole = tail == QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    else if (head.startsWith("\xff\xd8\xff"))
        whole = tail.endsWith("\xff\xd9");
    else if (head.startsWith("GIF8"))
        whole = tail.endsWith(';');
    else if (head.startsWith("BM") && head.size() >= 6) {
        // The size field is four little-endian bytes at offset 2, hence the check for at least 6
        // bytes of head. It is widened to 64 bits so that it compares with the file size without
        // turning negative.
        const qint64 declared = qFromLittleEndian<quint32>(head.constData() + 2);
        // 14 bytes is the BMP file header alone, so a smaller value says nothing and leaves the
        // file to the decoder. In a file of 1000 bytes, a declared 1000 gives Whole, 1078 gives
        // Cut and 0 gives Unsure.
        if (declared >= 14)
            return declared <= size ? FileEnds::Whole : FileEnds::Cut;
    }
    return whole ? FileEnds::Whole : FileEnds::Unsure;
}

// Whether each head file read holds a picture, by its size and time of
// writing: lists ask about every row they build, and a file is decoded again
// only once it changed (a head fetched again is a new file).
class PictureVerdicts {
public:
    // Looks for a stored verdict with the same size and write time, and otherwise judges the file
    // and stores the result, negative ones included. A file replaced by one with both values equal
    // would keep its old verdict.
    bool Holds(const std::wstring& path)
    {
        const QFileInfo info(QString::fromStdWString(path));
        // Missing and empty files are answered before the cache and leave no entry or log line, so
        // a picture that appears later is judged on the next call.
        if (!info.isFile() || info.size() == 0)
            return false;
        // Positional initialisation: the order must match the fields of Seen. The picture flag is
        // a placeholder until the file is judged.
        const Seen seen{info.size(), info.lastModified().toMSecsSinceEpoch(), false};
        {
            // The lock covers just the lookup and is taken again to store. Reading and decoding
            // happen between the two, so one slow picture does not hold up other threads; two
            // threads may judge the same new file, and the later store wins.
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_seen.find(path);
            if (it != m_seen.end() && it->second.size == seen.size && it->second.writtenMs == seen.writtenMs)
                return it->second.picture;
        }
        Seen verdict = seen;
        const FileEnds ends = PictureEnds(info.filePath(), seen.size);
        // The decoder runs only for Unsure; Whole and Cut settle the matter from the bytes already
        // read.
        verdict.picture = ends == FileEnds::Whole || (ends == FileEnds::Unsure && !QImage(info.filePath()).isNull());
        if (!verdict.picture)
            LOG(WARNING) << "[SessionShared]==>head file holds no picture [" << WideToUtf8(path) << "]";
        std::lock_guard<std::mutex> lock(m_mutex);
        // Bounds the memory by dropping the whole cache at the limit instead of tracking age. The
        // cost is that files are judged again as they are next asked about.
        if (m_seen.size() >= kLimit)
            m_seen.clear();
        m_seen[path] = verdict;
        return verdict.picture;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.clear();
    }

private:
    static constexpr std::size_t kLimit = 100000;
    struct Seen {
        qint64 size;
        qint64 writtenMs;
        bool picture;
    };
    std::mutex m_mutex;
    std::unordered_map<std::wstring, Seen> m_seen;
};

// One cache shared by the default holdsPicture source and by SetSessionIconSources, which empties
// it. It has its own mutex and takes no other lock, so it can be cleared while the state mutex is
// held.
PictureVerdicts& Verdicts()
{
    static PictureVerdicts verdicts;
    return verdicts;
}

SessionIconSources DefaultSources()
{
    SessionIconSources s;
    s.getPersonIcon = [](int userId, Quarn::PersonIcon& icon) {
        return ZelkRoster::GetInstance()->GetPersonIcon(userId, icon);
    };
    s.getPersonIcons = [](const std::vector<int>& userIds, std::vector<Quarn::PersonIcon>& icons) {
        ZelkRoster::GetInstance()->GetPersonIconList(userIds, icons);
    };
    s.getMemberSex = [](int memberId, int& sex) {
        GroupMemberEx member;
        if (!ZelkGroup::GetInstance()->GetGroupMemberEx(memberId, member))
            return false;
        sex = member.sex;
        return true;
    };
    s.getMemberSexes = [](const std::vector<int>& memberIds, std::vector<std::pair<int, int>>& sexes) {
        ZelkGroup::GetInstance()->GetGroupMemberExSexList(memberIds, sexes);
    };
    s.askUserInfo = [](int userId) {
        return ZelkRoster::GetInstance()->ReqOneUserInfo(userId, new RosterCookie(userId, 0));
    };
    // Head pictures are fetched by the transfer front, which installs its
    // request here; until then the default picture stays.
    s.askHeadDownload = [](int userId) {
        LOG(INFO) << "[SessionShared]==>head picture of " << userId << " not downloaded: no transfer front";
        return false;
    };
    s.holdsPicture = [](const std::wstring& path) { return Verdicts().Holds(path); };
    s.programDir = [] {
        std::wstring dir = Slashes(DuiLib::CPaintManagerUI::GetInstancePath());
        // ProgramFile joins by plain concatenation, so the separator has to be here. An empty
        // folder stays empty, which keeps the result relative instead of making it start at the
        // root.
        if (!dir.empty() && dir.back() != L'/')
            dir += L'/';
        return dir;
    };
    // A steady clock does not jump when the system time is set, so the age of a request cannot
    // shrink or leap.
    s.nowMs = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
    };
    return s;
}

// Everything below the mutex is read and written under it. The callables are copied out before
// being run, apart from nowMs, which AskOnce calls with the lock held.
struct IconState {
    std::mutex mutex;
    SessionIconSources sources = DefaultSources();
    InFlightRequests users;
    InFlightRequests heads;
    std::function<bool(std::function<void()>)> sender;
};

IconState& State()
{
    static IconState state;
    return state;
}

// Returns a copy so that the callables run after the lock is released. The mutex is not recursive:
// a source that reported an answer through OnUserInfoAnswered while the lock was held would block
// itself.
SessionIconSources Sources()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().sources;
}

// A request that could not start (no connection) is not repeated before the
// limit either: a disconnected client would otherwise ask on every repaint.
void AskOnce(InFlightRequests IconState::*inFlight, std::function<bool(int)> SessionIconSources::*ask, int userId)
{
    // Has to come before the lock below, since Sources takes the same mutex.
    const SessionIconSources s = Sources();
    std::function<bool(std::function<void()>)> sender;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        // Begin both tests and records the request, so two threads asking for one user cannot both
        // pass. A request noted at 1000 ms blocks others up to 60999 ms; at 61000 ms the next one
        // goes out. nowMs runs under the lock here, so a replacement must not call back into
        // functions that take it.
        if (!(State().*inFlight).Begin(userId, s.nowMs()))
            return;
        sender = State().sender;
    }
    std::function<bool(int)> request = s.*ask;
    // The closure owns copies of the callable and the id, because the sender may run it on another
    // thread after this function has returned. A sender that answers false must not run it as
    // well, or the request goes out twice.
    if (sender && sender([request, userId] { request(userId); }))
        return;
    request(userId);
}

void AskUserInfo(int userId) { AskOnce(&IconState::users, &SessionIconSources::askUserInfo, userId); }
void AskHeadDownload(int userId) { AskOnce(&IconState::heads, &SessionIconSources::askHeadDownload, userId); }

std::wstring ProgramFile(const wchar_t* relative) { return Sources().programDir() + Slashes(relative); }

// The person-icon record (null: none in the store) with a head picture; asks
// for the user's record when there is none. False leaves the caller's
// default.
bool KnownHead(int userId, const Quarn::PersonIcon* icon, std::wstring& path)
{
    if (!icon) {
        AskUserInfo(userId);
        return false;
    }
    if (icon->icon_url.empty())
        return false;
    path = Slashes(Utf8ToWide(icon->path));
    return true;
}

bool KnownHead(int userId, std::wstring& path)
{
    Quarn::PersonIcon icon;
    return KnownHead(userId, Sources().getPersonIcon(userId, icon) ? &icon : nullptr, path);
}

bool Shows(const std::wstring& path) { return !path.empty() && Sources().holdsPicture(path); }

std::wstring DefaultHead() { return ProgramFile(L"Images\\boy_icon.png"); }

// A person's head (or its small form) when both are on disk, else the
// default picture; a head known but missing is asked for.
std::wstring PersonHead(int id, bool small, bool known, const std::wstring& head, const std::wstring& fallback)
{
    if (id != 0 && known) {
        const std::wstring smallHead = head + L"_small";
        if (Shows(head) && Shows(smallHead))
            return small ? smallHead : head;
        AskHeadDownload(id);
    }
    return fallback;
}

const wchar_t* const kGroupIcons[] = {L"Images/group_red.png", L"Images/group_green.png", L"Images/group_blue.png"};
const wchar_t* const kTeamIcons[] = {L"Images/team_red.png", L"Images/team_green.png", L"Images/team_blue.png"};

// 0 red, 1 green, 2 blue; a negative id with a remainder is blue.
int ColourOf(int id)
{
    // The remainder takes the sign of the dividend, so it can be negative and would index before
    // the icon arrays. 7 gives 1 (green), -3 gives 0 (red), and -4 gives -1, which becomes 2
    // (blue).
    const int r = id % 3;
    return r < 0 ? 2 : r;
}

} // namespace

// Replaces all sources in one step under the lock, so a lookup copies either the old set or the
// new one. Requests in flight and picture verdicts belong to the old sources and are forgotten
// with them.
void SetSessionIconSources(SessionIconSources sources)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    const SessionIconSources d = DefaultSources();
    // What the caller leaves empty stays the client's.
    auto keep = [](auto& mine, const auto& fallback) {
        if (!mine)
            mine = fallback;
    };
    // Must run before the defaults are filled in. Otherwise the list form would come from the
    // client's roster while the single form came from the caller, and the two would answer from
    // different stores. The lambda holds its own copy of the callable, so it survives the move of
    // sources below.
    if (!sources.getPersonIcons && sources.getPersonIcon) {
        sources.getPersonIcons = [one = sources.getPersonIcon](const std::vector<int>& userIds,
                                                              std::vector<Quarn::PersonIcon>& icons) {
            for (int id : userIds) {
                Quarn::PersonIcon icon;
                if (one(id, icon))
                    icons.push_back(icon);
            }
        };
    }
    // The same pairing for the sexes: the list form is built from the caller's single lookup,
    // leaving out members it does not find.
    if (!sources.getMemberSexes && sources.getMemberSex) {
        sources.getMemberSexes = [one = sources.getMemberSex](const std::vector<int>& memberIds,
                                                             std::vector<std::pair<int, int>>& sexes) {
            for (int id : memberIds) {
                int sex = 0;
                if (one(id, sex))
                    sexes.emplace_back(id, sex);
            }
        };
    }
    keep(sources.getPersonIcon, d.getPersonIcon);
    keep(sources.getPersonIcons, d.getPersonIcons);
    keep(sources.getMemberSex, d.getMemberSex);
    keep(sources.getMemberSexes, d.getMemberSexes);
    keep(sources.askUserInfo, d.askUserInfo);
    keep(sources.askHeadDownload, d.askHeadDownload);
    keep(sources.holdsPicture, d.holdsPicture);
    keep(sources.programDir, d.programDir);
    keep(sources.nowMs, d.nowMs);
    State().sources = std::move(sources);
    State().users.Clear();
    State().heads.Clear();
    Verdicts().Clear();
}

void ResetSessionIconSources() { SetSessionIconSources(SessionIconSources()); }

void SetIconAskSender(std::function<bool(std::function<void()> ask)> sender)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().sender = std::move(sender);
}

void OnUserInfoAnswered(int userId)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().users.End(userId);
}

void OnUserHeadDownloaded(int userId)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().heads.End(userId);
}

// Reads the record directly instead of through KnownHead, because KnownHead would send a request
// when there is no record.
std::wstring GetUserHeadIconPath(int userId)
{
    Quarn::PersonIcon icon;
    if (Sources().getPersonIcon(userId, icon) && !icon.icon_url.empty()) {
        const std::wstring path = Slashes(Utf8ToWide(icon.path));
        if (Shows(path))
            return path;
    }
    return ProgramFile(L"Images\\boy_icon.png");
}

DuiLib::CDuiString GetSessionIcon(int sessionType, int id, bool small)
{
    switch (sessionType) {
    case 0: {
        std::wstring head;
        // KnownHead fills head while the arguments are being evaluated. That works in any
        // evaluation order because PersonHead takes head by reference and reads it after all
        // arguments are done.
        return PersonHead(id, small, id != 0 && KnownHead(id, head), head, DefaultHead());
    }
    case 1: return ProgramFile(kGroupIcons[ColourOf(id)]);
    case 2: return ProgramFile(kTeamIcons[ColourOf(id)]);
    case 4: return ProgramFile(L"Images\\broad_icon.png");
    case 5: return ProgramFile(L"Images\\email_icon.png");
    case 6: return ProgramFile(L"Images\\sms_big.png");
    default: return DuiLib::CDuiString();
    }
}

// Gives one icon per input id, zeros and repeats included, so results match the input by index.
// Zeros are left out of the store query but still get the default picture.
std::vector<std::wstring> GetPersonSessionIcons(const std::vector<int>& userIds, bool small)
{
    std::vector<int> asked;
    asked.reserve(userIds.size());
    for (int id : userIds)
        if (id != 0)
            asked.push_back(id);
    std::vector<Quarn::PersonIcon> records;
    if (!asked.empty())
        Sources().getPersonIcons(asked, records);
    // The map points into records, which must not grow or be moved from here on. If a person has
    // several records, emplace keeps the first.
    std::unordered_map<int, const Quarn::PersonIcon*> recordOf;
    for (const Quarn::PersonIcon& r : records)
        recordOf.emplace(r.pid, &r);
    std::vector<std::wstring> icons;
    icons.reserve(userIds.size());
    for (int id : userIds) {
        // As GetSessionIcon(0, id, small) chooses, from the record read here.
        std::wstring head;
        const auto found = recordOf.find(id);
        const bool known = id != 0 && KnownHead(id, found == recordOf.end() ? nullptr : found->second, head);
        icons.push_back(PersonHead(id, small, known, head, DefaultHead()));
    }
    return icons;
}

// The own-phone mark wins over everything else. Only an offline person (type 0, state 3) gets the
// grey path, where small has no effect; other cases fall through to GetSessionIcon.
DuiLib::CDuiString GetSessionIconByState(int sessionType, int id, int state, bool small, bool isOwnPhone)
{
    if (isOwnPhone) {
        return ProgramFile(state == -1 ? L"Res\\share\\image\\personal_phone.png"
                                       : L"Res\\share\\image\\personal_phone_offline.png");
    }
    if (state != 3 || sessionType != 0)
        return GetSessionIcon(sessionType, id, small);
    const std::wstring fallback = ProgramFile(L"Images\\boy_icon_offline.png");
    std::wstring head;
    if (!KnownHead(id, head))
        return fallback;
    const std::wstring gray = head + L"_gray";
    // The grey form is used only while the normal head is also a good picture; if either is
    // missing, the offline default shows and the download is requested.
    if (Shows(head) && Shows(gray))
        return gray;
    AskHeadDownload(id);
    return fallback;
}

namespace {

// The default picture of a person of this sex (0 when his member record is
// not found).
std::wstring DefaultUserIcon(int sex, int state)
{
    const bool offline = state == 3;
    if (sex == 1)
        return ProgramFile(offline ? L"Images\\girl_icon_offline.png" : L"Images\\girl_icon.png");
    return ProgramFile(offline ? L"Images\\boy_icon_offline.png" : L"Images\\boy_icon.png");
}

} // namespace

DuiLib::CDuiString GetDefaultUserIcon(int kind, int id, int state)
{
    if (kind != 0 && kind != 1)
        return DuiLib::CDuiString();
    int sex = 0;
    if (!Sources().getMemberSex(id, sex))
        sex = 0;
    return DefaultUserIcon(sex, state);
}

std::vector<std::wstring> GetDefaultUserIcons(int kind, const std::vector<int>& userIds, int state)
{
    // An unsupported kind still returns one empty string per user, so callers can index the result
    // by position.
    if (kind != 0 && kind != 1)
        return std::vector<std::wstring>(userIds.size());
    std::vector<std::pair<int, int>> records;
    if (!userIds.empty())
        Sources().getMemberSexes(userIds, records);
    std::unordered_map<int, int> sexOf;
    for (const auto& record : records)
        sexOf.emplace(record.first, record.second);
    std::vector<std::wstring> icons;
    icons.reserve(userIds.size());
    for (int id : userIds) {
        const auto found = sexOf.find(id);
        icons.push_back(DefaultUserIcon(found == sexOf.end() ? 0 : found->second, state));
    }
    return icons;
}

// Unlike GetSessionIconByState, the offline case needs just the grey file, not the normal head
// beside it. A picture that is known but cannot be shown is requested before the empty answer.
DuiLib::CDuiString GetUserIconWithState(int kind, int id, int state, bool small)
{
    if (kind != 0)
        return DuiLib::CDuiString();
    std::wstring head;
    if (!KnownHead(id, head))
        return DuiLib::CDuiString();
    if (state == 3) {
        const std::wstring gray = head + L"_gray";
        if (Shows(gray))
            return gray;
    } else {
        const std::wstring smallHead = head + L"_small";
        if (Shows(head) && Shows(smallHead))
            return small ? smallHead : head;
    }
    AskHeadDownload(id);
    return DuiLib::CDuiString();
}

} // namespace Zelk
