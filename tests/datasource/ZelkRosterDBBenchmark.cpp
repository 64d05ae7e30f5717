// How the roster store compares with raw SQLCipher running the same statements
// on an organisation of 100k persons in 2k departments: the full save, one
// department's members and the person search. Run by hand; prints ratios.
#include "DataSourceHelpers.h"
#include "DatabaseKey.h"
#include "ZelkRosterDB.h"

#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quarn;

namespace {

// Times three jobs on the same generated organisation, each once through ZelkRosterDB and once
// through hand-written statements on a RawDb connection. Both sides read their input from Org()
// and work on files made by FreshFile, so the tables are the store's own in either case. The save
// benchmarks get a new file per iteration, while the read benchmarks share the one that LoadedFile
// fills on first use. main builds the data, runs the benchmarks through a RatioReporter that
// remembers times by benchmark name, and prints the quotients last, so the names in PrintRatios
// have to match the registrations.
constexpr int kDepartments = 2000;
constexpr int kPersons = 100000;
// Given to SearchPerson, and on the raw side bound as the LIMIT and used as the cap on collected
// hits. Both sides need the same value, or the ratio compares different amounts of work.
constexpr int kSearchMax = 50;

// summaries[i] and details[i] describe the same person: RawSaveOrganisation walks the two by one
// index, so they have to be filled in step and stay equally long.
struct Organisation {
    Zelk::DepartmentDetailSeq departments;
    Zelk::DepartmentMemberSeq members;
    Zelk::UserSummarySeq summaries;
    Zelk::UserDetailInfoSeq details;
};

// Indexed by two decimal digits of the person number, hence ten entries. The pairs repeat every
// 100 persons, so each full spelling belongs to 1000 of the 100000.
const char* const kSyllables[] = {"zhang", "wang", "li", "zhao", "liu", "chen", "yang", "huang", "zhou", "wu"};

const Organisation& Org()
{
    // Built on the first call and kept for the whole run; later calls cost no more than the check
    // of the static.
    static const Organisation org = [] {
        Organisation o;
        for (int d = 1; d <= kDepartments; ++d) {
            Zelk::DepartmentDetail dept{};
            dept.did = d;
            dept.name = "Department " + std::to_string(d);
            dept.ename = "Dept " + std::to_string(d);
            // Departments 1 to 20 are roots and the rest hang below them: 21 goes under 2, 40
            // under 1. No parent is above 20, so the tree has two levels.
            dept.parent_id = d <= 20 ? 0 : (d % 20) + 1;
            dept.sort_id = d;
            dept.config = "{}";
            dept.layer_id = "0/" + std::to_string(d);
            dept.desc = "desc";
            dept.address = "address";
            o.departments.push_back(dept);
        }
        for (int p = 1; p <= kPersons; ++p) {
            const std::string first = kSyllables[p % 10];
            const std::string second = kSyllables[(p / 10) % 10];
            Zelk::DepartmentMember m{};
            // Spreads the persons evenly, 100000 / 2000 = 50 to a department: person 1 lands in
            // department 2, person 2000 in department 1.
            m.did = (p % kDepartments) + 1;
            m.member_id = p;
            m.name = "Person " + std::to_string(p);
            m.position = "staff";
            m.sort_id = p;
            m.s_last_update = 1700000000000 + p;
            o.members.push_back(m);

            Zelk::UserSummary s{};
            s.pid = p;
            s.name = m.name;
            s.ename = first + " " + second + std::to_string(p);
            s.loginName = "user" + std::to_string(p);
            s.icon_url = "http://icons.example/" + std::to_string(p) + ".png";
            s.department_id = m.did;
            s.s_last_update = m.s_last_update;
            o.summaries.push_back(s);

            Zelk::UserDetailInfo d{};
            d.pid = p;
            d.full_spell = first + second;
            // Initials of the two syllables: "zhang" and "wang" give "zw".
            d.short_spell = first.substr(0, 1) + second.substr(0, 1);
            d.email = "user" + std::to_string(p) + "@corp.example";
            // The number takes 3 + 8 digits and a terminator, 12 bytes, so 16 are enough. Person
            // 42424 gets 13800042424, which is one of the search keywords.
            char phone[16];
            std::snprintf(phone, sizeof phone, "138%08d", p);
            d.phone = phone;
            d.short_no = std::to_string(600000 + p);
            d.birthday = 631152000000;
            o.details.push_back(d);
        }
        return o;
    }();
    return org;
}

std::string BenchDir()
{
    // One folder per process, made on first use. mkdtemp writes the final name over the X's in
    // place, which is why it gets the string's own writable buffer; main deletes the folder at the
    // end.
    static const std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zelk-roster-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("no temporary folder");
        return tmpl;
    }();
    return dir;
}

// --- raw SQLCipher -------------------------------------------------------------

void Check(int rc, sqlite3* db, const char* what)
{
    // A step answers ROW or DONE when it succeeds, so these pass along with OK. The message is
    // read from the connection at once, because the next SQLite call on it may replace the text.
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// Owns its connection. A RawStmt borrows the handle and has to be gone first, since sqlite3_close
// refuses while statements are open; declaring the statements after the RawDb gives that order.
class RawDb {
public:
    explicit RawDb(const std::string& path)
    {
        Check(sqlite3_open(path.c_str(), &m_db), m_db, "open");
        const std::string key = DatabaseKeyBytes();
        // The key has to be set before anything reads the file. It is passed with its length, so a
        // zero byte inside would not cut it short. SQLCipher does not test it here: a wrong key
        // shows at the first read.
        Check(sqlite3_key(m_db, key.data(), static_cast<int>(key.size())), m_db, "key");
        // Cache size, synchronous and temp_store belong to the connection and not to the file, so
        // every RawDb sets them again. With synchronous off a commit does not wait for the disk,
        // which keeps disk latency out of the save times.
        Check(sqlite3_exec(m_db,
                  "PRAGMA auto_vacuum = 0; PRAGMA cache_size = 8000; PRAGMA case_sensitive_like = 0; "
                  "PRAGMA count_changes = 0; PRAGMA synchronous = OFF; PRAGMA temp_store = MEMORY;",
                  nullptr, nullptr, nullptr),
            m_db, "pragmas");
    }
    ~RawDb() { sqlite3_close(m_db); }
    sqlite3* get() const { return m_db; }
    void Exec(const char* sql) { Check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), m_db, sql); }

private:
    sqlite3* m_db = nullptr;
};

// Owns one compiled statement that is bound and run repeatedly. The binders return the object so
// that calls can be chained. Parameters count from 1, columns from 0, as in SQLite itself.
class RawStmt {
public:
    RawStmt(sqlite3* db, const char* sql)
        : m_db(db)
    {
        Check(sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr), db, sql);
    }
    ~RawStmt() { sqlite3_finalize(m_stmt); }
    sqlite3_stmt* get() const { return m_stmt; }
    // Bind after a reset, since SQLite refuses to change parameters of a statement in mid-run.
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as a to_string result may
    // be passed.
    RawStmt& Text(int i, const std::string& v)
    {
        sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Takes 32 bits. The millisecond-sized stamps do not fit and go through Text instead.
    RawStmt& Int(int i, int v)
    {
        sqlite3_bind_int(m_stmt, i, v);
        return *this;
    }
    // Hands the result code back unchecked, for callers that loop or branch on SQLITE_ROW.
    int Step() { return sqlite3_step(m_stmt); }
    // For writes, which finish in one step. The reset makes the statement ready for new values and
    // releases its hold on the database; old bindings stay until they are overwritten.
    void Run()
    {
        Check(sqlite3_step(m_stmt), m_db, "step");
        sqlite3_reset(m_stmt);
    }
    // Gives the number of rows the write touched; 0 after an UPDATE means that its WHERE matched
    // nothing.
    int RunChanges()
    {
        Run();
        return sqlite3_changes(m_db);
    }
    void Reset() { sqlite3_reset(m_stmt); }
    // The text is fetched before its length, because the fetch may convert the value and so change
    // the byte count. A NULL column becomes an empty string. The copy is needed as SQLite's
    // pointer dies with the next step or reset.
    std::string Col(int i) const
    {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
        return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(m_stmt, i))) : std::string();
    }
    int ColInt(int i) const { return sqlite3_column_int(m_stmt, i); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Uses three transactions, one per list, to match the three list calls of StoreSaveOrganisation.
// Within each, a statement is compiled once and rerun for every row.
void RawSaveOrganisation(RawDb& db)
{
    const Organisation& o = Org();
    // IMMEDIATE takes the write lock up front, and the one commit covers the whole list instead of
    // one commit per row.
    db.Exec("BEGIN IMMEDIATE;");
    RawStmt dept(db.get(),
        "REPLACE INTO [department] ([did], [name], [ename], [parent_id], [sort_id], [type], [real_id], "
        "[child_inherit], [state], [desc], [address], [post_code], [fax], [config], [layer_id]) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& d : o.departments) {
        dept.Int(1, d.did).Text(2, d.name).Text(3, d.ename).Int(4, d.parent_id).Int(5, d.sort_id).Int(6, d.type);
        dept.Int(7, d.real_id).Int(8, d.child_inherit).Int(9, d.state).Text(10, d.desc).Text(11, d.address);
        dept.Text(12, d.post_code).Text(13, d.fax).Text(14, d.config).Text(15, d.layer_id).Run();
    }
    db.Exec("COMMIT;");

    db.Exec("BEGIN IMMEDIATE;");
    RawStmt member(db.get(),
        "REPLACE INTO [department_member] ([did], [member_id], [type], [name], [sort_id], "
        "[state], [is_default]) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const auto& m : o.members) {
        member.Int(1, m.did).Int(2, m.member_id).Int(3, m.type).Text(4, m.name).Int(5, m.sort_id);
        member.Int(6, m.state).Int(7, m.is_default ? 1 : 0).Run();
    }
    db.Exec("COMMIT;");

    db.Exec("BEGIN IMMEDIATE;");
    RawStmt person(db.get(),
        "REPLACE INTO [person] ([pid], [name], [ename], [loginName], [signature], [department_id], "
        "[user_state], [s_last_update], [full_spell], [short_spell], [source], [source_id], [email], "
        "[phone], [telephone], [sex], [position], [short_no], [region], [birthday], [user_level]) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // An update followed, if need be, by an insert leaves the path column of an existing row
    // alone, which a REPLACE would wipe. In this benchmark the table starts empty, so each person
    // costs both statements.
    RawStmt iconUpdate(db.get(),
        "UPDATE [person_icon] SET [icon_url] = ?, [s_last_update] = ?, "
        "[c_last_update] = NULL WHERE [pid] = ?");
    RawStmt iconInsert(
        db.get(), "INSERT INTO [person_icon] ([pid], [icon_url], [path], [s_last_update]) VALUES (?, ?, ?, ?)");
    for (size_t i = 0; i < o.summaries.size(); ++i) {
        const auto& s = o.summaries[i];
        const auto& d = o.details[i];
        // Bound as text for the person and the icon alike: a value such as 1700000000001 is too
        // wide for Int.
        const std::string stamp = std::to_string(s.s_last_update);
        person.Int(1, s.pid).Text(2, s.name).Text(3, s.ename).Text(4, s.loginName).Text(5, s.signature);
        person.Int(6, s.department_id).Int(7, s.user_state).Text(8, stamp).Text(9, d.full_spell);
        person.Text(10, d.short_spell).Text(11, d.source).Text(12, d.source_id).Text(13, d.email);
        person.Text(14, d.phone).Text(15, d.telephone).Int(16, d.sex).Text(17, d.position).Text(18, d.short_no);
        person.Text(19, d.region).Text(20, std::to_string(d.birthday)).Int(21, d.user_level).Run();
        if (iconUpdate.Text(1, s.icon_url).Text(2, stamp).Int(3, s.pid).RunChanges() == 0)
            iconInsert.Int(1, s.pid).Text(2, s.icon_url).Text(3, "").Text(4, stamp).Run();
    }
    db.Exec("COMMIT;");
}

void StoreSaveOrganisation(ZelkRosterDB& store)
{
    const Organisation& o = Org();
    // Stops at the first list that fails and throws, so that a broken save cannot be reported as a
    // fast one.
    if (!store.SaveDepartmentDetailList(o.departments) || !store.SaveDepartmentMemberList(o.members) ||
        !store.SavePersonList(o.summaries, o.details))
        throw std::runtime_error("store save failed");
}

// A fresh file with the store's schema, made outside the timed part.
std::string FreshFile(const char* name)
{
    const std::string path = BenchDir() + "/" + name;
    // Drops the file of the previous iteration; otherwise the REPLACE statements would meet
    // existing rows and the timing would measure different work. A file that does not exist is no
    // error here.
    std::filesystem::remove(path);
    ZelkRosterDB schema;
    if (!schema.OpenDB(path.c_str()))
        throw std::runtime_error("cannot create " + path);
    schema.CloseDB();
    return path;
}

// The loaded organisation that the read benchmarks share.
const std::string& LoadedFile()
{
    static const std::string path = [] {
        const std::string p = FreshFile("loaded.db");
        ZelkRosterDB store;
        store.OpenDB(p.c_str());
        StoreSaveOrganisation(store);
        return p;
    }();
    return path;
}

// --- benchmarks ----------------------------------------------------------------

void BM_SaveOrganisation_Store(benchmark::State& state)
{
    for (auto _ : state) {
        // Creating and opening the file stay outside the measurement. Timing is running again when
        // the iteration's locals are destroyed, on the raw side as well as here.
        state.PauseTiming();
        const std::string path = FreshFile("save-store.db");
        ZelkRosterDB store;
        store.OpenDB(path.c_str());
        state.ResumeTiming();
        StoreSaveOrganisation(store);
    }
}

void BM_SaveOrganisation_Raw(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = FreshFile("save-raw.db");
        RawDb db(path);
        // Makes the connection read the file while the clock is stopped, so that work SQLCipher
        // leaves until first access, such as deriving the key, is not charged to the save.
        db.Exec("select count(*) from sqlite_master");
        state.ResumeTiming();
        RawSaveOrganisation(db);
    }
}

void BM_DepartmentMembers_Store(benchmark::State& state)
{
    ZelkRosterDB store;
    store.OpenDB(LoadedFile().c_str());
    int did = 1;
    for (auto _ : state) {
        Zelk::DepartmentMemberSeq list;
        store.GetDepartmentMemberList(did, list);
        benchmark::DoNotOptimize(list.data());
        // Moves to the next department and wraps from 2000 back to 1, so successive iterations do
        // not reread the same fifty rows.
        did = did % kDepartments + 1;
    }
}

void BM_DepartmentMembers_Raw(benchmark::State& state)
{
    RawDb db(LoadedFile());
    // Compiled once, outside the loop. The loop reads the columns of "*" by position, so it
    // depends on the table's column order.
    RawStmt st(db.get(), "SELECT * FROM [department_member] WHERE [did] = ?");
    int did = 1;
    for (auto _ : state) {
        Zelk::DepartmentMemberSeq list;
        st.Reset();
        st.Int(1, did);
        while (st.Step() == SQLITE_ROW) {
            Zelk::DepartmentMember m{};
            m.did = st.ColInt(0);
            m.member_id = st.ColInt(1);
            m.type = st.ColInt(2);
            m.name = st.Col(3);
            m.sort_id = st.ColInt(4);
            m.state = st.ColInt(5);
            m.is_default = st.ColInt(6) > 0;
            list.push_back(m);
        }
        benchmark::DoNotOptimize(list.data());
        did = did % kDepartments + 1;
    }
}

// Chosen to match different numbers of persons: "zw" 6000 by initials, the phone number one,
// "Person 7777" eleven (7777 and 77770 to 77779), "liuzhao" 1000 by full spelling. The index is
// the benchmark argument, so a change in length also concerns DenseRange and the loop in
// PrintRatios.
const char* const kKeywords[] = {"zw", "13800042424", "Person 7777", "liuzhao"};

void BM_Search_Store(benchmark::State& state)
{
    ZelkRosterDB store;
    store.OpenDB(LoadedFile().c_str());
    const std::string keyword = kKeywords[state.range(0)];
    for (auto _ : state) {
        Zelk::UserSummarySeq hits;
        store.SearchPerson(keyword, kSearchMax, hits);
        benchmark::DoNotOptimize(hits.data());
    }
}

void BM_Search_Raw(benchmark::State& state)
{
    RawDb db(LoadedFile());
    // The first query starts from memberships, the second from persons, so the second also reaches
    // persons without a membership. GROUP BY folds someone in several departments into one row.
    static const char* const queries[] = {
        "SELECT a.*, b.* from department_member a LEFT JOIN person b on b.pid = a.member_id "
        "WHERE ( a.name like ?1 ESCAPE '/' ) or (( b.name like ?1 ESCAPE '/' or b.ename like ?1 ESCAPE '/' "
        "or b.full_spell like ?1 ESCAPE '/' or b.short_spell like ?1 ESCAPE '/' or b.phone like ?1 ESCAPE '/' "
        "or b.telephone like ?1 ESCAPE '/' or b.email like ?1 ESCAPE '/' or b.short_no like ?1 ESCAPE '/' ) "
        "and b.user_state = ?2 ) GROUP by b.pid ORDER BY a.member_id ASC LIMIT 0, ?3",
        "SELECT a.*, b.* from person b LEFT JOIN department_member a on b.pid = a.member_id "
        "WHERE ( a.name like ?1 ESCAPE '/' ) or (( b.name like ?1 ESCAPE '/' or b.ename like ?1 ESCAPE '/' "
        "or b.full_spell like ?1 ESCAPE '/' or b.short_spell like ?1 ESCAPE '/' or b.phone like ?1 ESCAPE '/' "
        "or b.telephone like ?1 ESCAPE '/' or b.email like ?1 ESCAPE '/' or b.short_no like ?1 ESCAPE '/' ) "
        "and b.user_state = ?2 ) GROUP by b.pid ORDER BY a.member_id ASC LIMIT 0, ?3"};
    RawStmt first(db.get(), queries[0]);
    RawStmt second(db.get(), queries[1]);
    // The queries apply user_state to matches in the person's columns but not to a match on the
    // membership name, so each candidate's state is looked up again.
    RawStmt userState(db.get(), "SELECT [user_state] FROM [person] WHERE [pid] = ?");
    RawStmt iconUrl(db.get(), "SELECT * FROM [person_icon] WHERE [pid] = ?");
    // The keywords contain no %, _ or /, so they can go into the pattern without escaping.
    const std::string pattern = std::string("%") + kKeywords[state.range(0)] + "%";
    // Column positions of "a.*, b.*": department_member has 7 columns.
    constexpr int kMemberDid = 0, kMemberId = 1, kMemberName = 3, kPid = 7, kEname = 9, kSignature = 11,
                  kLastUpdate = 14;
    for (auto _ : state) {
        Zelk::UserSummarySeq hits;
        std::map<int, bool> listed;
        for (RawStmt* q : {&first, &second}) {
            // With fifty hits from the first query the second is not run at all. With fewer, both
            // run, and the listed map drops persons already found.
            if (static_cast<int>(hits.size()) >= kSearchMax)
                break;
            q->Reset();
            q->Text(1, pattern).Int(2, 0).Int(3, kSearchMax);
            while (static_cast<int>(hits.size()) < kSearchMax && q->Step() == SQLITE_ROW) {
                int id = q->ColInt(kPid);
                // The person's columns are NULL when a membership has no person row, and NULL
                // reads as 0; the membership's own id then stands in.
                if (id == 0)
                    id = q->ColInt(kMemberId);
                userState.Reset();
                userState.Int(1, id);
                // State 1 hides the person, while a missing person row does not.
                if ((userState.Step() == SQLITE_ROW && userState.ColInt(0) == 1) || listed.count(id))
                    continue;
                Zelk::UserSummary s{};
                s.pid = id;
                s.name = q->Col(kMemberName);
                s.ename = q->Col(kEname);
                s.signature = q->Col(kSignature);
                s.department_id = q->ColInt(kMemberDid);
                s.s_last_update = std::strtoll(q->Col(kLastUpdate).c_str(), nullptr, 10);
                iconUrl.Reset();
                iconUrl.Int(1, id);
                if (iconUrl.Step() == SQLITE_ROW)
                    s.icon_url = iconUrl.Col(1);
                hits.push_back(s);
                listed[id] = true;
            }
        }
        benchmark::DoNotOptimize(hits.data());
    }
}

// The fixed iteration count becomes part of the name, as "/iterations:3", and PrintRatios looks
// the result up under exactly that name.
BENCHMARK(BM_SaveOrganisation_Store)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveOrganisation_Raw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DepartmentMembers_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DepartmentMembers_Raw)->Unit(benchmark::kMicrosecond);
// Registers one run per keyword index, 0 to 3, named with the suffix "/0" to "/3".
BENCHMARK(BM_Search_Store)->Unit(benchmark::kMillisecond)->DenseRange(0, 3);
BENCHMARK(BM_Search_Raw)->Unit(benchmark::kMillisecond)->DenseRange(0, 3);

// Keeps each run's time per iteration so that the ratios can be printed last.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        // A name reported again overwrites the earlier time. The time is in the unit the benchmark
        // was registered with, so two runs can be divided only if their units agree.
        for (const Run& run : runs)
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const
    {
        std::printf("\nstore against raw SQLCipher (same statements):\n");
        // Speed ratios put the raw time on top: raw 700 ms against store 1000 ms prints 0.70, and
        // above 1 the store is faster. The searches below divide the other way round, so there a
        // lower figure is better.
        Ratio("full save (speed, raw time / store time)", "BM_SaveOrganisation_Raw/iterations:3",
            "BM_SaveOrganisation_Store/iterations:3", "target >= 0.7");
        Ratio("one department's members (speed, raw / store)", "BM_DepartmentMembers_Raw", "BM_DepartmentMembers_Store",
            "");
        for (int i = 0; i < 4; ++i) {
            const std::string label = std::string("search \"") + kKeywords[i] + "\" (time, store / raw)";
            const std::string suffix = "/" + std::to_string(i);
            Ratio(label.c_str(), "BM_Search_Store" + suffix, "BM_Search_Raw" + suffix, "target <= 2.0");
        }
    }

private:
    void Ratio(const char* label, const std::string& num, const std::string& den, const char* target) const
    {
        const auto n = m_times.find(num);
        const auto d = m_times.find(den);
        // A benchmark left out by a command-line filter has no time, and its ratio is then skipped
        // instead of printed as nonsense.
        if (n == m_times.end() || d == m_times.end() || d->second == 0)
            return;
        std::printf("  %-55s %6.2fx  %s\n", label, n->second / d->second, target);
    }

    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Org(); // build the data before any timing
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    std::error_code ec;
    // With an error code passed in, a failed cleanup does not throw after the results are out.
    std::filesystem::remove_all(BenchDir(), ec);
    benchmark::Shutdown();
    return 0;
}
