// Keyword search of the message history with the search index against the
// same search by LIKE alone (the reference), over 1M messages in 1,000
// conversations of a keyed store (Chinese and Latin texts): the search as the
// history window runs it (hit counts of every conversation, then the first
// page of the first conversation with hits), the cost of storing messages
// with the index and without it, the background indexing that follows, and
// the index's size on disk; each with its target, met or not, and the
// machine's load. The two stores are filled side by side and searched in
// turns, the side that goes first alternating. Not a test: run
// bin/history_search_bench [conversations] [messages per conversation].
#include "ZelkImmsgDB.h"
#include "ZelkImmsgDBInternal.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The words of the generated chats: Chinese words of two to four characters
// and Latin words, each list ordered by how often it is used (the word of
// rank r is drawn with a weight of 1/r, as words of real texts are).
struct Vocabulary {
    std::vector<std::string> chinese;
    std::vector<std::string> latin;
    std::vector<double> weights; // cumulative, for both lists

    Vocabulary()
    {
        std::mt19937 random(3);
        for (int i = 0; i < 3000; ++i) {
            std::string word;
            const int length = i % 7 == 0 ? 4 : (i % 5 == 0 ? 3 : 2);
            for (int c = 0; c < length; ++c)
                AppendUtf8(word, 0x4E00 + static_cast<uint32_t>(random() % 1500));
            chinese.push_back(word);
        }
        static const char* const kSyllables[] = {"ka", "lo", "mi", "ter", "son", "ra", "ve", "dis", "po", "ne",
                                                 "ti", "gar", "bu", "le", "mon", "qu", "sa", "re", "do", "fi"};
        for (int i = 0; i < 3000; ++i) {
            std::string word;
            const int length = 2 + static_cast<int>(random() % 3);
            for (int c = 0; c < length; ++c)
                word += kSyllables[random() % 20];
            latin.push_back(word);
        }
        double sum = 0;
        for (int r = 1; r <= 3000; ++r) {
            sum += 1.0 / r;
            weights.push_back(sum);
        }
    }

    static void AppendUtf8(std::string& out, uint32_t c)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }

    size_t Rank(std::mt19937& random) const
    {
        const double x = std::uniform_real_distribution<double>(0, weights.back())(random);
        return static_cast<size_t>(std::lower_bound(weights.begin(), weights.end(), x) - weights.begin());
    }
};

const Vocabulary& Words()
{
    static const Vocabulary words;
    return words;
}

// A chat line of a few words, Chinese or Latin or both.
std::string MakeText(std::mt19937& random)
{
    const Vocabulary& words = Words();
    std::string text;
    const int count = 2 + static_cast<int>(random() % 8);
    const int kind = static_cast<int>(random() % 3);
    for (int w = 0; w < count; ++w) {
        const bool chinese = kind == 0 || (kind == 2 && random() % 2);
        if (chinese) {
            text += words.chinese[words.Rank(random)];
        } else {
            if (!text.empty())
                text += ' ';
            text += words.latin[words.Rank(random)];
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

// Every conversation stored one list at a time (a history page's way), in
// both stores, the side that goes first taking turns, so that neither pays
// alone for what the other left to write back. In the store without the
// index each table is made just before its first list (timed as well), as a
// store without the index made it: with its index by server index, which
// the store gives every table it makes. Times in ms.
struct FillTimes {
    double plain = 0;
    double indexed = 0;
    // The index's work for each message right after it was stored, where it
    // is timed so.
    double indexing = 0;
    // The longest step of that work: the builder holds the store's lock for
    // one step at a time, so this is the longest any other call of the
    // store waits for it.
    double longestStep = 0;
};

// Does what the background builder does until nothing is left, step by step
// on this thread, as BuildSearchIndex does; the longest step goes to longest.
// ms.
double IndexAll(Store& store, double& longest)
{
    const auto start = Clock::now();
    bool ok = true;
    for (;;) {
        const auto stepStart = Clock::now();
        const int step = store.db.BuildSearchIndexSlice();
        longest = std::max(longest, Ms(Clock::now() - stepStart));
        if (step == 0)
            break;
        ok = ok && step > 0;
    }
    if (!ok) {
        std::fprintf(stderr, "indexing failed\n");
        std::exit(1);
    }
    return Ms(Clock::now() - start);
}

FillTimes Fill(Store& plain, Store& indexed, int conversations, int perConversation)
{
    for (Store* store : {&plain, &indexed}) {
        store->db.SetSearchIndexInBackground(false);
        store->db.OpenDB(store->path.c_str());
    }
    std::mt19937 random(7);
    FillTimes times;
    const auto store = [&](Store& s, bool index, int c, const ChatMessageList& list) {
        const auto start = Clock::now();
        if (!index) {
            const std::string table = CZelkImmsgDB::MessageTableName(0, 100000 + c);
            s.db.ExecuteSQL(immsg::CreateMessageTableSql(table).c_str());
            s.db.ExecuteSQL(immsg::CreateServerIndexSql(table).c_str());
        }
        if (!s.db.SaveMessageList({0, 100000 + c}, list)) {
            std::fprintf(stderr, "store failed\n");
            std::exit(1);
        }
        return Ms(Clock::now() - start);
    };
    for (int c = 0; c < conversations; ++c) {
        ChatMessageList list;
        list.reserve(perConversation);
        for (int i = 0; i < perConversation; ++i)
            list.push_back(MakeMessage(c, i, MakeText(random)));
        if (c % 2 == 0) {
            times.plain += store(plain, false, c, list);
            times.indexed += store(indexed, true, c, list);
        } else {
            times.indexed += store(indexed, true, c, list);
            times.plain += store(plain, false, c, list);
        }
    }
    return times;
}

// Indexes what was stored (the background builder's work, here on this
// thread); ms.
double IndexAfterwards(Store& store, double& longest)
{
    return IndexAll(store, longest);
}

// How the indexed store's single messages are indexed.
enum class Indexing {
    // Once afterwards, all together, as a burst is.
    Afterwards,
    // As the background builder indexes messages that arrive one by one:
    // after each message, the builder's own test of whether what is pending
    // is due (its gathering: so many pending, or its delay passed since the
    // first, on the steady clock), and when it is, the indexing the builder
    // would do then; what is left at the end once its delay has passed. The
    // messages come here as fast as they are stored, so the count is what
    // makes them due. All of it on this thread and timed apart.
    AsTheBuilderDoes,
    // Each message right after it is stored: a message that arrives with no
    // other within the builder's delay.
    EachAlone,
};

// Single messages each in its own transaction, as they arrive, to both
// stores, the first side taking turns as above, indexed as indexing says.
FillTimes InsertSingles(Store& plain, Store& indexed, int conversations, int perConversation, int count,
                        unsigned seed, Indexing indexing)
{
    std::mt19937 random(seed);
    FillTimes times;
    const auto store = [&](Store& s, int c, const ChatMessage& message) {
        const auto start = Clock::now();
        if (!s.db.SaveMessage({0, 100000 + c}, message)) {
            std::fprintf(stderr, "store failed\n");
            std::exit(1);
        }
        const double stored = Ms(Clock::now() - start);
        if (indexing != Indexing::Afterwards && &s == &indexed) {
            const auto built = Clock::now();
            if (indexing == Indexing::EachAlone || s.db.SearchIndexDue())
                IndexAll(s, times.longestStep);
            times.indexing += Ms(Clock::now() - built);
        }
        return stored;
    };
    for (int n = 0; n < count; ++n) {
        const int c = n % conversations;
        const ChatMessage message = MakeMessage(c, perConversation + n, MakeText(random));
        if (n % 2 == 0) {
            times.plain += store(plain, c, message);
            times.indexed += store(indexed, c, message);
        } else {
            times.indexed += store(indexed, c, message);
            times.plain += store(plain, c, message);
        }
    }
    if (indexing == Indexing::AsTheBuilderDoes)
        times.indexing += IndexAfterwards(indexed, times.longestStep);
    return times;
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

std::string Load()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

const char* Met(bool met)
{
    return met ? "met" : "NOT MET";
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
    constexpr int kAlone = 200;
    constexpr int kRuns = 5;

    std::string dir = (std::filesystem::temp_directory_path() / "history-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data()))
        return 1;
    Store indexed;
    indexed.path = dir + "/indexed.db";
    Store plain;
    plain.path = dir + "/plain.db";
    std::printf("%d conversations x %d messages, keyed stores in %s\n\n", conversations, perConversation, dir.c_str());

    std::printf("load average before: %s\n\n", Load().c_str());
    const FillTimes fill = Fill(plain, indexed, conversations, perConversation);
    const double plainFill = fill.plain;
    const double indexedFill = fill.indexed;
    double fillLongest = 0;
    const double fillIndexing = IndexAfterwards(indexed, fillLongest);
    const FillTimes singles =
        InsertSingles(plain, indexed, conversations, perConversation, kSingles, 11, Indexing::Afterwards);
    const double plainSingles = singles.plain;
    const double indexedSingles = singles.indexed;
    double singlesLongest = 0;
    const double singlesIndexing = IndexAfterwards(indexed, singlesLongest);
    const FillTimes apart = InsertSingles(plain, indexed, conversations, perConversation + kSingles, kSingles, 13,
                                          Indexing::AsTheBuilderDoes);
    const FillTimes alone = InsertSingles(plain, indexed, conversations, perConversation + 2 * kSingles, kAlone, 17,
                                          Indexing::EachAlone);
    const double total = static_cast<double>(conversations) * perConversation;
    constexpr double kStoreTarget = 1.5;
    // The index costs what the store pays at once plus what the background
    // thread does afterwards: the target is on the sum.
    const double listsWhole = (indexedFill + fillIndexing) / plainFill;
    const double singlesWhole = (indexedSingles + singlesIndexing) / plainSingles;
    const double apartWhole = (apart.indexed + apart.indexing) / apart.plain;
    const double aloneWhole = (alone.indexed + alone.indexing) / alone.plain;
    std::printf("storing (per message, us)       without index   with index   + indexing after   with/without whole"
                "   target <= %.1fx   longest lock (ms)\n",
                kStoreTarget);
    std::printf("  lists of %-5d                 %12.1f %12.1f %18.1f %16.2fx   %-7s          %8.0f\n",
                perConversation, plainFill * 1000 / total, indexedFill * 1000 / total, fillIndexing * 1000 / total,
                listsWhole, Met(listsWhole <= kStoreTarget), fillLongest);
    std::printf("  one message per transaction   %12.1f %12.1f %18.1f %16.2fx   %-7s          %8.0f\n",
                plainSingles * 1000 / kSingles, indexedSingles * 1000 / kSingles, singlesIndexing * 1000 / kSingles,
                singlesWhole, Met(singlesWhole <= kStoreTarget), singlesLongest);
    std::printf("  single messages, as they come %12.1f %12.1f %18.1f %16.2fx   %-7s          %8.0f\n",
                apart.plain * 1000 / kSingles, apart.indexed * 1000 / kSingles, apart.indexing * 1000 / kSingles,
                apartWhole, Met(apartWhole <= kStoreTarget), apart.longestStep);
    std::printf("  (%d) each indexed alone       %12.1f %12.1f %18.1f %16.2fx   (no target)      %8.0f\n",
                kAlone, alone.plain * 1000 / kAlone, alone.indexed * 1000 / kAlone, alone.indexing * 1000 / kAlone,
                aloneWhole, alone.longestStep);
    std::printf("  (a burst of messages is indexed together after it; single messages, one transaction each,\n"
                "   as the background builder indexes them: gathered until enough are pending or its delay\n"
                "   has passed; the last line: messages with none other within that delay; longest lock:\n"
                "   the builder's longest step, which any other call of the store may wait for)\n");
    std::printf("  (at once only, without the indexing after: lists %.2fx, single messages %.2fx)\n\n",
                indexedFill / plainFill, indexedSingles / plainSingles);

    plain.db.CloseDB();
    indexed.db.CloseDB();
    const double plainMb = FileMb(plain.path);
    const double indexedMb = FileMb(indexed.path);
    std::printf("size on disk: %.1f MB without index, %.1f MB with it (index %.1f MB, %.0f%% of the file)\n\n",
                plainMb, indexedMb, indexedMb - plainMb, indexedMb > 0 ? (indexedMb - plainMb) * 100 / indexedMb : 0);

    plain.db.SetSearchIndexInBackground(false);
    plain.db.OpenDB(plain.path.c_str());
    indexed.db.OpenDB(indexed.path.c_str());
    // Words used often, now and then, and rarely, whole and in part, and
    // words no message has; four-character keywords from the four-character
    // words.
    const Vocabulary& words = Words();
    auto head = [](const std::string& word, size_t chars) { return word.substr(0, chars * 3); };
    const std::vector<std::pair<std::string, const char*>> keywords = {
        {head(words.chinese[2], 1), "1 char, frequent"},
        {words.chinese[2], "2 chars, frequent"},
        {words.chinese[30], "2 chars, now and then"},
        {words.chinese[301], "2 chars, rare"},
        {words.chinese[35], "4 chars, now and then"},
        {words.chinese[700], "4 chars, rare"},
        {"鲸鱼", "2 chars, none"},
        {"鲸鱼跳舞", "4 chars, none"},
        {words.latin[2].substr(0, 1), "1 char, frequent"},
        {words.latin[2].substr(0, 2), "2 chars, frequent"},
        {words.latin[40].substr(0, 4), "4 chars, now and then"},
        {words.latin[900].substr(0, 4), "4 chars, rare"},
        {"zq", "2 chars, none"},
        {"qzxv", "4 chars, none"},
        // Keywords made of the frequent Latin pieces, whose pairs are in
        // most texts: two frequent words glued, a frequent word with a "q"
        // after it (neither ever stored), and a phrase of one frequent word
        // four times, which a few texts hold.
        {words.latin[0] + words.latin[1], "2 words glued, none"},
        {words.latin[0] + "q", "word + q, none"},
        {words.latin[0] + " " + words.latin[0] + " " + words.latin[0] + " " + words.latin[0],
         "4-word phrase, a few"},
    };
    std::printf("keyword search over every conversation (median of %d, ms), LIKE is the reference\n", kRuns);
    std::printf("  %-24s %8s %8s %8s   %-22s %s\n", "keyword", "LIKE", "index", "speedup", "conversations / hits",
                "target");
    bool same = true;
    std::vector<double> twoOrMore;
    double worstNone = 0;
    double worstOneChar = 0;
    double worstFrequent = 0;
    for (const auto& entry : keywords) {
        const std::string& keyword = entry.first;
        const std::string kind = entry.second;
        std::vector<double> like, index;
        SearchResult a, b;
        for (int run = 0; run < kRuns; ++run) {
            if (run % 2 == 0) {
                a = Search(plain, keyword, conversations);
                b = Search(indexed, keyword, conversations);
            } else {
                b = Search(indexed, keyword, conversations);
                a = Search(plain, keyword, conversations);
            }
            like.push_back(a.ms);
            index.push_back(b.ms);
        }
        same = same && a.hits == b.hits && a.conversations == b.conversations;
        const double l = Median(like);
        const double i = Median(index);
        std::string target;
        if (kind.compare(0, 6, "1 char") == 0) {
            worstOneChar = std::max(worstOneChar, i);
            target = std::string("< 500 ms ") + Met(i < 500);
        } else {
            twoOrMore.push_back(i);
            if (kind.find("none") != std::string::npos) {
                worstNone = std::max(worstNone, i);
                target = std::string("< 10 ms ") + Met(i < 10);
            } else if (kind.find("frequent") != std::string::npos || kind.find("a few") != std::string::npos) {
                worstFrequent = std::max(worstFrequent, i);
                target = std::string("< 100 ms ") + Met(i < 100);
            }
        }
        char hits[64];
        std::snprintf(hits, sizeof hits, "%d / %d", b.conversations, b.hits);
        std::printf("  %-24s %8.1f %8.1f %7.1fx   %-22s %s%s\n", entry.second, l, i, l / i, hits, target.c_str(),
                    a.hits == b.hits && a.conversations == b.conversations ? "" : "  DIFFERENT FROM LIKE");
    }
    const double median = Median(twoOrMore);
    std::printf("\nmedian with the index, keywords of two characters or more: %.1f ms (target < 100 ms: %s)\n",
                median, Met(median < 100));
    std::printf("frequent keywords and phrases of two characters or more, slowest: %.1f ms (target < 100 ms: %s)\n",
                worstFrequent, Met(worstFrequent < 100));
    std::printf("keywords without hits, slowest: %.1f ms (target < 10 ms: %s)\n", worstNone, Met(worstNone < 10));
    std::printf("one-character keywords, slowest: %.1f ms (target < 500 ms: %s)\n", worstOneChar,
                Met(worstOneChar < 500));
    std::printf("results %s\n", same ? "identical to LIKE" : "DIFFER FROM LIKE");
    std::printf("load average after: %s\n", Load().c_str());
    plain.db.CloseDB();
    indexed.db.CloseDB();
    std::filesystem::remove_all(dir);
    return same ? 0 : 1;
}
