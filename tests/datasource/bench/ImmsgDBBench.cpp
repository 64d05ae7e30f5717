// The chat message store side by side with the same work done on raw SQLCipher
// prepared statements: one transaction of 100k inserts, a 20-message history
// page at the end and in the middle of a 1M-message conversation, and a
// keyword search over those 1M messages. Prints store/raw ratios at the end.
#include "DatabaseKey.h"
#include "DataSourceHelpers.h"
#include "ZelkImmsgDB.h"
#include "ZelkImmsgDBInternal.h"

#include <benchmark/benchmark.h>
#include <glog/logging.h>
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

constexpr int kInsertCount = 100000;
constexpr int kBigCount = 1000000;
constexpr int kPage = 20;
// The one conversation used by every benchmark here, so the store and the raw statements work on
// the same table name.
const ConversationKey kKey{1, 300};
// Not among kWords, so only the messages MakeMessage marks can match: one in 1000, or 1000 of the
// million, well above a page of 20.
const char kNeedle[] = "needle";

// Created on the first call and shared by all the databases of the run; main removes it with
// everything inside.
std::filesystem::path WorkDir()
{
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "immsg-bench-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
        // buffer.
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp");
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

// MakeMessage picks from this list modulo 14, the number of words; the two must change together.
const char* const kWords[] = {"meeting", "report", "lunch", "budget", "release", "customer", "review",
                              "schedule", "deadline", "office", "travel", "contract", "design", "server"};

// Builds a message from its number alone, without randomness, so both sides of a comparison store
// identical rows and each run repeats the last.
ChatMessage MakeMessage(int i)
{
    ChatMessage m;
    // Runs from 1 without gaps, which is what lets PageStart choose a place in the conversation by
    // number.
    m.msg_idx = i + 1;
    // The added number has seven digits for each i below a million, so the ids are unique and
    // equally long.
    m.msg_gid = "5f0c1d2e3a4b5c6d7e8f9a0b1c2d" + std::to_string(1000000 + i);
    m.msgID = 900000 + i;
    m.msgIndex = i + 1;
    m.sender = 10025 + i % 7;
    m.senderText = "Sender " + std::to_string(i % 7);
    m.receiver = 300;
    m.sendTime = 1500000000 + static_cast<int64_t>(i) * 30;
    m.msgType = 1;
    m.contentType = 1;
    m.sessionType = 1;
    m.sessionID = 52301;
    m.msgFlag = "0";
    m.atState = 0;
    std::string body;
    // i = 0 takes words 0, 3, 6, 9, 12, 1, 4 and 7, from "meeting" to "schedule". Since i * 7
    // modulo 14 is 0 or 7, there are two different bodies, one for even and one for odd i.
    for (int w = 0; w < 8; ++w)
        body += std::string(kWords[(i * 7 + w * 3) % 14]) + " ";
    if (i % 1000 == 0)
        body += kNeedle;
    m.body_content = body;
    // The body goes into the JSON without escaping, which holds as long as kWords and kNeedle
    // contain no quotes or backslashes.
    const std::string content = "{\"content\":[{\"type\":0,\"text\":\"" + body +
                                "\"}],\"font\":{\"name\":\"Sans\",\"size\":10,\"color\":0}}";
    m.content.assign(content.begin(), content.end());
    return m;
}

// A connection with the settings every store connection has.
sqlite3* OpenRaw(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("open");
    const std::string key = DatabaseKeyBytes();
    // The key has to be set before anything touches the database's pages. It is the store's own
    // key, since CZelkImmsgDB later opens the big database written through this connection.
    sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    sqlite3_exec(db,
                 "PRAGMA auto_vacuum = 0;    PRAGMA cache_size  = 8000;    "
                 "PRAGMA case_sensitive_like = 0;    PRAGMA count_changes = 0;    "
                 "PRAGMA synchronous = OFF;    PRAGMA temp_store = MEMORY;",
                 nullptr, nullptr, nullptr);
    // Waits up to a minute for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(db, 60000);
    return db;
}

void Exec(sqlite3* db, const std::string& sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        // Copies the message before it is freed, because SQLite allocated it and the exception
        // must outlive it.
        std::string what = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(what);
    }
}

// The caller owns the statement and has to finalize it before closing the connection.
sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return st;
}

// The same statement the store runs, with every value bound by hand.
void RawInsertAll(sqlite3* db, const std::string& table, const std::vector<ChatMessage>& messages)
{
    // Takes the write lock at the start and puts the table, the index and all the rows into one
    // transaction. Without it each row would be a commit of its own.
    Exec(db, "BEGIN IMMEDIATE;");
    Exec(db, immsg::CreateMessageTableSql(table));
    Exec(db, immsg::CreateServerIndexSql(table));
    // Compiled once for all rows. Parameter numbers follow the column list, 1 for msg_gid to 23
    // for body_content; number 8 is the Unix time that DATETIME turns into local text.
    sqlite3_stmt* st = Prepare(
        db, "REPLACE INTO [" + table +
                "] (msg_gid, msg_id, msg_idx, server_idx, sender, sender_name, receiver, send_time, msg_type, "
                "content_type, content, server_notify_msg, server_session_type, server_session_id, read_status, "
                "msg_status, msg_flag, coloration, sender_department, msg_atState, msg_atMemberIdList, device_id, "
                "body_content) VALUES (?, ?, ?, ?, ?, ?, ?, DATETIME(?, 'unixepoch', 'localtime'), ?, ?, ?, ?, "
                "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    for (const ChatMessage& m : messages) {
        sqlite3_bind_text(st, 1, m.msg_gid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, m.msgID);
        // Bound as a double, as PageStart's limits are, while server_idx next to it takes an
        // integer.
        sqlite3_bind_double(st, 3, m.msg_idx);
        sqlite3_bind_int(st, 4, m.msgIndex);
        sqlite3_bind_int(st, 5, m.sender);
        sqlite3_bind_text(st, 6, m.senderText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 7, m.receiver);
        sqlite3_bind_int64(st, 8, m.sendTime);
        sqlite3_bind_int(st, 9, m.msgType);
        sqlite3_bind_int(st, 10, m.contentType);
        // The content is a byte vector with no terminating zero, so its length is passed
        // explicitly.
        sqlite3_bind_text(st, 11, reinterpret_cast<const char*>(m.content.data()),
                          static_cast<int>(m.content.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 12, m.notifyMsg.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 13, m.sessionType);
        sqlite3_bind_int(st, 14, m.sessionID);
        sqlite3_bind_int(st, 15, m.read_status);
        sqlite3_bind_int(st, 16, m.msg_status);
        sqlite3_bind_text(st, 17, m.msgFlag.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 18, m.coloration);
        sqlite3_bind_int(st, 19, m.senderDepartment);
        sqlite3_bind_int(st, 20, m.atState);
        sqlite3_bind_text(st, 21, "", 0, SQLITE_STATIC);
        sqlite3_bind_int(st, 22, m.deviceID);
        sqlite3_bind_text(st, 23, m.body_content.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db));
        // A statement that has been stepped must be reset before new values can be bound. The old
        // bindings survive the reset, but each of the 23 is set again for the next row.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec(db, "COMMIT;");
}

// Built on the first call and then shared by the store and the raw insert. Both fetch it before
// their loop, so making the messages is not timed.
const std::vector<ChatMessage>& InsertBatch()
{
    static const std::vector<ChatMessage> batch = [] {
        std::vector<ChatMessage> v;
        v.reserve(kInsertCount);
        for (int i = 0; i < kInsertCount; ++i)
            v.push_back(MakeMessage(i));
        return v;
    }();
    return batch;
}

// The 1M-message conversation, written once per run through raw statements.
const std::string& BigDatabase()
{
    // Runs once, at the first benchmark that needs it. The callers ask for the path ahead of their
    // timed loops, so the million inserts do not count in their results.
    static const std::string path = [] {
        const std::string p = (WorkDir() / "big.db").string();
        sqlite3* db = OpenRaw(p);
        std::vector<ChatMessage> all;
        all.reserve(kBigCount);
        for (int i = 0; i < kBigCount; ++i)
            all.push_back(MakeMessage(i));
        // The table name comes from the store class, which is how its own queries find rows
        // written here by raw statements.
        RawInsertAll(db, CZelkImmsgDB::MessageTableName(kKey.k0, kKey.k1), all);
        // Closed before the path is handed out; each reader opens a connection of its own.
        sqlite3_close(db);
        return p;
    }();
    return path;
}

std::string FreshPath(const char* name)
{
    // One counter for both name stems, so a number is not used twice in a run: store1.db may be
    // followed by raw2.db.
    static int n = 0;
    const std::filesystem::path p = WorkDir() / (std::string(name) + std::to_string(++n) + ".db");
    std::filesystem::remove(p);
    return p.string();
}

void BM_Insert100k_Store(benchmark::State& state)
{
    const auto& batch = InsertBatch();
    // Each iteration gets a new, empty database. On a used one REPLACE would be overwriting
    // existing rows, which is different work.
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = FreshPath("store");
        auto db = std::make_unique<CZelkImmsgDB>();
        db->OpenDB(path.c_str());
        state.ResumeTiming();
        if (!db->SaveMessageList(kKey, batch))
            state.SkipWithError("SaveMessageList failed");
        state.PauseTiming();
        // The store object goes before its file is deleted, and both happen with the clock
        // stopped.
        db.reset();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
}

void BM_Insert100k_Raw(benchmark::State& state)
{
    const auto& batch = InsertBatch();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = FreshPath("raw");
        sqlite3* db = OpenRaw(path);
        state.ResumeTiming();
        // The measured time includes creating the table and the index as well as the commit, since
        // RawInsertAll does all of these.
        RawInsertAll(db, CZelkImmsgDB::MessageTableName(kKey.k0, kKey.k1), batch);
        state.PauseTiming();
        sqlite3_close(db);
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
}

double PageStart(int which)
{
    // 1e12 lies above the highest msg_idx of 1,000,000, so the page is the last 20 messages. The
    // other start is 500,000, where the raw query's "less than" returns 499,999 down to 499,980.
    return which == 0 ? 1e12 : kBigCount / 2.0;
}

void BM_Page_Store(benchmark::State& state)
{
    CZelkImmsgDB db;
    db.OpenDB(BigDatabase().c_str());
    const double start = PageStart(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ChatMessageList page;
        // A short or empty page would be quick to fetch and flatter the result, so it ends the
        // benchmark with an error.
        if (!db.GetMessagesBefore(kKey, start, kPage, false, page) || page.size() != kPage)
            state.SkipWithError("page");
        benchmark::DoNotOptimize(page.data());
    }
}

// Reads every column of the page the way a caller of the C interface would.
size_t RawReadRows(sqlite3_stmt* st)
{
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const int n = sqlite3_column_count(st);
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER:
                // Adding one bit of the value makes the result depend on the column, so the read
                // cannot be dropped.
                bytes += static_cast<size_t>(sqlite3_column_int64(st, c) & 1);
                break;
            case SQLITE_FLOAT:
                bytes += sqlite3_column_double(st, c) > 0 ? 1 : 0;
                break;
            default:
                // Builds a real string, so the raw side also pays for copying the text out of
                // SQLite.
                bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                     static_cast<size_t>(sqlite3_column_bytes(st, c)))
                             .size();
            }
        }
    }
    // Makes the statement ready for the next iteration, which binds and runs it again.
    sqlite3_reset(st);
    return bytes;
}

void BM_Page_Raw(benchmark::State& state)
{
    sqlite3* db = OpenRaw(BigDatabase());
    // Prepared outside the loop, so the raw time covers binding, running and reading, but not
    // parsing the SQL.
    sqlite3_stmt* st =
        Prepare(db, std::string("SELECT ") + immsg::kMessageColumns + " FROM " +
                        CZelkImmsgDB::MessageTableName(kKey.k0, kKey.k1) +
                        " WHERE msg_idx < ? ORDER BY msg_idx DESC LIMIT ?");
    const double start = PageStart(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        sqlite3_bind_double(st, 1, start);
        sqlite3_bind_int(st, 2, kPage);
        benchmark::DoNotOptimize(RawReadRows(st));
    }
    // The order matters: sqlite3_close refuses to close a connection that still has an open
    // statement.
    sqlite3_finalize(st);
    sqlite3_close(db);
}

void BM_Search_Store(benchmark::State& state)
{
    CZelkImmsgDB db;
    db.OpenDB(BigDatabase().c_str());
    SearchQuery q;
    q.k0 = kKey.k0;
    q.k1 = kKey.k1;
    q.pageSize = kPage;
    q.keyword = kNeedle;
    for (auto _ : state) {
        ChatMessageList hits;
        // With 1000 matching messages a full page is certain to exist, so fewer hits mean that the
        // search went wrong.
        if (!db.SearchMessages(q, hits) || hits.size() != kPage)
            state.SkipWithError("search");
        benchmark::DoNotOptimize(hits.data());
    }
}

void BM_Search_Raw(benchmark::State& state)
{
    sqlite3* db = OpenRaw(BigDatabase());
    // The pattern starts with a wildcard, so an ordinary index on body_content could not narrow
    // the search. The escape character has no effect here, as kNeedle contains neither '/' nor a
    // wildcard.
    sqlite3_stmt* st = Prepare(db, std::string("SELECT ") + immsg::kMessageColumns + " FROM " +
                                       CZelkImmsgDB::MessageTableName(kKey.k0, kKey.k1) +
                                       " WHERE body_content like ? ESCAPE '/' order by send_time desc "
                                       "limit ? offset ?");
    const std::string pattern = std::string("%") + kNeedle + "%";
    for (auto _ : state) {
        // SQLITE_STATIC makes SQLite use the string without copying it; pattern lives until after
        // the statement is finalized.
        sqlite3_bind_text(st, 1, pattern.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(st, 2, kPage);
        sqlite3_bind_int(st, 3, 0);
        benchmark::DoNotOptimize(RawReadRows(st));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A fixed iteration count becomes part of the reported name, as "/iterations:3". The table in main
// looks results up by that full name, so a changed count must be changed there too.
BENCHMARK(BM_Insert100k_Store)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Insert100k_Raw)->Unit(benchmark::kMillisecond)->Iterations(3);
// The argument selects the place through PageStart and shows in the name as "/0" or "/1".
BENCHMARK(BM_Page_Store)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Page_Raw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search_Store)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Search_Raw)->Unit(benchmark::kMillisecond)->Iterations(5);

// Keeps each run's time per iteration so that the pairs can be compared.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // A failed run is left out, so main finds no time for it and prints no ratio. The time
            // is in the benchmark's own unit; both halves of a pair use the same one, which
            // cancels out in the division.
            if (!run.error_occurred && run.iterations > 0)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    // Takes the benchmark library's own options out of argv, such as a filter that runs only some
    // of the benchmarks.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const struct {
        const char* what;
        const char* store;
        const char* raw;
        const char* target;
        bool higherIsBetter;
    } pairs[] = {
        {"insert 100k, store throughput / raw", "BM_Insert100k_Store/iterations:3",
         "BM_Insert100k_Raw/iterations:3", ">= 0.70", true},
        {"page of 20 at the end, store time / raw", "BM_Page_Store/0", "BM_Page_Raw/0", "<= 2.00", false},
        {"page of 20 in the middle, store time / raw", "BM_Page_Store/1", "BM_Page_Raw/1", "<= 2.00", false},
        {"keyword search over 1M, store time / raw", "BM_Search_Store/iterations:5", "BM_Search_Raw/iterations:5",
         "(no target)", false},
    };
    std::printf("\nRatios\n");
    for (const auto& p : pairs) {
        const auto s = reporter.times.find(p.store);
        const auto r = reporter.times.find(p.raw);
        // A filtered or failed benchmark leaves its pair incomplete; the pair is skipped, which
        // also rules out a division by zero.
        if (s == reporter.times.end() || r == reporter.times.end() || s->second <= 0 || r->second <= 0)
            continue;
        // Throughput is the inverse of time, so its ratio is turned round. A store insert of 500
        // ms against 400 ms raw gives 0.80, while a page of 30 us against 20 us gives 1.50.
        const double ratio = p.higherIsBetter ? r->second / s->second : s->second / r->second;
        // The target is only printed beside the ratio; missing it does not change the exit code.
        std::printf("  %-44s %6.2f   target %s\n", p.what, ratio, p.target);
    }
    std::error_code ec;
    // The error_code form does not throw, so a file that cannot be deleted does not end a finished
    // run with an exception.
    std::filesystem::remove_all(WorkDir(), ec);
    return 0;
}
