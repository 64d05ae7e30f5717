// Keyword search of the message history with the search index against the
// same search by LIKE alone, over 1M messages in 1,000 conversations of a
// keyed store (Chinese and Latin texts): the search as the history window
// runs it (hit counts of every conversation, then the first page of the
// first conversation with hits), the cost of storing messages with the index
// and without it, and the index's size on disk. Not a test: run
// bin/history_search_bench [conversations] [messages per conversation].
#include "ZelkImmsgDB.h"
#include "ZelkImmsgDBInternal.h"

#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace Quarn;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

const char* const kChineseWords[] = {"会议", "项目进度", "周报", "评审", "客户", "合同", "上线", "测试", "需求",
                                     "预算", "出差", "报销", "午饭", "明天", "下午", "确认", "文件", "方案",
                                     "服务器", "发布", "问题", "处理", "同事", "部门", "通知", "安排"};
const char* const kLatinWords[] = {"meeting", "report", "lunch", "budget", "release", "customer", "review",
                                   "schedule", "deadline", "office", "travel", "contract", "design", "server",
                                   "please", "check", "the", "today", "OK", "thanks"};

// A chat line of a few words, Chinese or Latin or both.
std::string MakeText(std::mt19937& random)
{
    std::string text;
    const int words = 2 + static_cast<int>(random() % 8);
    const int kind = static_cast<int>(random() % 3);
    for (int w = 0; w < words; ++w) {
        const bool chinese = kind == 0 || (kind == 2 && random() % 2);
        if (chinese) {
            text += kChineseWords[random() % (sizeof kChineseWords / sizeof *kChineseWords)];
        } else {
            if (!text.empty())
                text += ' ';
            text += kLatinWords[random() % (sizeof kLatinWords / sizeof *kLatinWords)];
        }
    }
    return text;
}

ChatMessage MakeMessage(int conversation, int i, const std::string& text)
{
    ChatMessage m;
    m.msg_idx = i + 1;
    m.msg_gid = std::to_string(conversation) + "-" + std::to_string(i);
    m.msgID = 900000 + i;
    m.msgIndex = i + 1;
    m.sender = 10025 + i % 7;
    m.senderText = "同事" + std::to_string(i % 7);
    m.receiver = conversation;
    m.sendTime = 1700000000 + static_cast<int64_t>(i) * 60;
    m.msgType = 4;
    m.contentType = 4;
    m.msgFlag = "0";
    m.body_content = text + " ";
    const std::string content = R"({"content":[{"type":0,"text":")" + text +
                                R"("}],"font":{"fontfamily":"宋体","size":14,"color":"0"}})";
    m.content.assign(content.begin(), content.end());
    return m;
}

struct Store {
    std::string path;
    CZelkImmsgDB db;
};

// Every conversation stored one list at a time (a history page's way). With
// index off the tables are made first, as a store without the index had them.
double Fill(Store& store, bool index, int conversations, int perConversation)
{
    store.db.SetSearchIndexInBackground(false);
    store.db.OpenDB(store.path.c_str());
    std::mt19937 random(7);
    double ms = 0;
    for (int c = 0; c < conversations; ++c) {
        ChatMessageList list;
        list.reserve(perConversation);
        for (int i = 0; i < perConversation; ++i)
            list.push_back(MakeMessage(c, i, MakeText(random)));
        if (!index)
            store.db.ExecuteSQL(immsg::CreateMessageTableSql(CZelkImmsgDB::MessageTableName(0, 100000 + c)).c_str());
        const auto start = Clock::now();
        if (!store.db.SaveMessageList({0, 100000 + c}, list)) {
            std::fprintf(stderr, "store failed\n");
            std::exit(1);
        }
        ms += Ms(Clock::now() - start);
    }
    return ms;
}

// Single messages each in its own transaction, as they arrive.
double InsertSingles(Store& store, int conversations, int perConversation, int count)
{
    std::mt19937 random(11);
    const auto start = Clock::now();
    for (int n = 0; n < count; ++n) {
        const int c = n % conversations;
        if (!store.db.SaveMessage({0, 100000 + c}, MakeMessage(c, perConversation + n, MakeText(random)))) {
            std::fprintf(stderr, "store failed\n");
            std::exit(1);
        }
    }
    return Ms(Clock::now() - start);
}

struct SearchResult {
    double ms = 0;
    int conversations = 0;
    int hits = 0;
};

// What the history window does for a keyword over every conversation.
SearchResult Search(Store& store, const std::string& keyword, int conversations)
{
    std::vector<SearchQuery> queries;
    for (int c = 0; c < conversations; ++c) {
        SearchQuery q;
        q.k0 = 0;
        q.k1 = 100000 + c;
        q.pageSize = 20;
        q.contentType = 4;
        q.keyword = keyword;
        q.startTime = 1600000000;
        q.endTime = 1900000000;
        q.filterFlags = kSearchByContentType | kSearchFromTime | kSearchUntilTime;
        queries.push_back(q);
    }
    SearchResult result;
    const auto start = Clock::now();
    std::vector<ConversationHitCount> counts;
    store.db.CountSearchHitsPerConversation(queries, counts);
    for (const ConversationHitCount& count : counts) {
        if (count.count <= 0)
            continue;
        if (result.conversations++ == 0) {
            SearchQuery page = queries[static_cast<size_t>(count.k1 - 100000)];
            ChatMessageList messages;
            store.db.SearchMessages(page, messages);
        }
        result.hits += count.count;
    }
    result.ms = Ms(Clock::now() - start);
    return result;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double FileMb(const std::string& path)
{
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<double>(bytes) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_minloglevel = google::GLOG_WARNING;
    FLAGS_logtostderr = true;
    const int conversations = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int perConversation = argc > 2 ? std::atoi(argv[2]) : 1000;
    constexpr int kSingles = 2000;
    constexpr int kRuns = 5;

    std::string dir = (std::filesystem::temp_directory_path() / "history-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data()))
        return 1;
    Store indexed;
    indexed.path = dir + "/indexed.db";
    Store plain;
    plain.path = dir + "/plain.db";
    std::printf("%d conversations x %d messages, keyed stores in %s\n\n", conversations, perConversation, dir.c_str());

    const double plainFill = Fill(plain, false, conversations, perConversation);
    const double indexedFill = Fill(indexed, true, conversations, perConversation);
    const double plainSingles = InsertSingles(plain, conversations, perConversation, kSingles);
    const double indexedSingles = InsertSingles(indexed, conversations, perConversation, kSingles);
    const double total = static_cast<double>(conversations) * perConversation;
    std::printf("storing                         without index   with index   rate with/without\n");
    std::printf("  lists of %-5d (per message)   %9.1f us   %9.1f us   %5.2fx\n", perConversation,
                plainFill * 1000 / total, indexedFill * 1000 / total, plainFill / indexedFill);
    std::printf("  one message per transaction   %9.1f us   %9.1f us   %5.2fx\n\n", plainSingles * 1000 / kSingles,
                indexedSingles * 1000 / kSingles, plainSingles / indexedSingles);

    plain.db.CloseDB();
    indexed.db.CloseDB();
    const double plainMb = FileMb(plain.path);
    const double indexedMb = FileMb(indexed.path);
    std::printf("size on disk: %.1f MB without index, %.1f MB with it (index %.1f MB, %.0f%%)\n\n", plainMb,
                indexedMb, indexedMb - plainMb, plainMb > 0 ? (indexedMb - plainMb) * 100 / plainMb : 0);

    plain.db.SetSearchIndexInBackground(false);
    plain.db.OpenDB(plain.path.c_str());
    indexed.db.OpenDB(indexed.path.c_str());
    const char* const keywords[] = {"会", "会议", "项目进度", "鲸鱼", "鲸鱼跳舞", "e", "re", "meet", "zq", "qzxv",
                                    "议周", "OK t"};
    std::printf("keyword search over every conversation (median of %d, ms)\n", kRuns);
    std::printf("  %-12s %8s %8s %8s   %s\n", "keyword", "LIKE", "index", "speedup", "conversations / hits");
    bool same = true;
    for (const char* keyword : keywords) {
        std::vector<double> like, index;
        SearchResult a, b;
        for (int run = 0; run < kRuns; ++run) {
            a = Search(plain, keyword, conversations);
            b = Search(indexed, keyword, conversations);
            like.push_back(a.ms);
            index.push_back(b.ms);
        }
        same = same && a.hits == b.hits && a.conversations == b.conversations;
        const double l = Median(like);
        const double i = Median(index);
        std::printf("  %-12s %8.1f %8.1f %7.1fx   %d / %d%s\n", keyword, l, i, l / i, b.conversations, b.hits,
                    a.hits == b.hits ? "" : "  DIFFERENT FROM LIKE");
    }
    std::printf("\nresults %s\n", same ? "identical" : "DIFFER");
    plain.db.CloseDB();
    indexed.db.CloseDB();
    std::filesystem::remove_all(dir);
    return same ? 0 : 1;
}
