#include "BigramTokenizer.h"

#include <sqlcipher/sqlite3.h>

#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace Quarn {

namespace {

// SQLite's tokenizer interface (version 0), as its full-text module reads it.
struct TokenizerModule;
struct Tokenizer {
    const TokenizerModule* module;
    bool lastChar;
    bool words;
};
struct TokenizerCursor {
    Tokenizer* tokenizer;
};
struct TokenizerModule {
    int version;
    int (*create)(int argc, const char* const* argv, Tokenizer** tokenizer);
    int (*destroy)(Tokenizer* tokenizer);
    int (*open)(Tokenizer* tokenizer, const char* input, int bytes, TokenizerCursor** cursor);
    int (*close)(TokenizerCursor* cursor);
    int (*next)(TokenizerCursor* cursor, const char** token, int* bytes, int* start, int* end, int* position);
};

// One character of a text as LIKE reads it: its value and its bytes.
struct Char {
    uint32_t value;
    int start;
    int end;
};

// SQLite's own reading of a character: a lead byte takes every continuation
// byte that follows, whatever the count; what comes out malformed reads as
// U+FFFD; a stray continuation byte is a character of its own value.
uint32_t ReadChar(const unsigned char*& p, const unsigned char* end)
{
    static const unsigned char kLeadBits[64] = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
        0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
    };
    uint32_t c = *p++;
    if (c >= 0xC0) {
        c = kLeadBits[c - 0xC0];
        while (p < end && (*p & 0xC0) == 0x80)
            c = (c << 6) + (0x3F & *p++);
        if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE)
            c = 0xFFFD;
    }
    // LIKE ignores the case of ASCII letters only.
    if (c >= 'A' && c <= 'Z')
        c += 'a' - 'A';
    return c;
}

std::vector<Char> ReadChars(const char* text, size_t bytes)
{
    std::vector<Char> chars;
    // One character per byte at most: the vector never grows while it is read.
    chars.reserve(bytes);
    const auto* begin = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = begin + bytes;
    for (const unsigned char* p = begin; p < end;) {
        const int start = static_cast<int>(p - begin);
        const uint32_t value = ReadChar(p, end);
        chars.push_back(Char{value, start, static_cast<int>(p - begin)});
    }
    return chars;
}

// A character value as term bytes: UTF-8 where it is a code point, a marker
// and four bytes for the larger values malformed text can read as.
void AppendValue(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += '\xF8';
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((c >> shift) & 0xFF);
    }
}

thread_local int g_queryScopes = 0;
thread_local std::unordered_set<std::string>* g_wordCollector = nullptr;

bool IsWordChar(uint32_t c)
{
    // Values as ReadChar gives them: ASCII letters already in lower case.
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The runs of word characters of chars: [begin, end) indexes.
std::vector<std::pair<size_t, size_t>> WordRuns(const std::vector<Char>& chars)
{
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < chars.size();) {
        if (!IsWordChar(chars[i].value)) {
            ++i;
            continue;
        }
        const size_t begin = i;
        while (i < chars.size() && IsWordChar(chars[i].value))
            ++i;
        runs.emplace_back(begin, i);
    }
    return runs;
}

std::string RunText(const std::vector<Char>& chars, size_t begin, size_t end)
{
    std::string word;
    for (size_t i = begin; i < end; ++i)
        word += static_cast<char>(chars[i].value);
    return word;
}

std::string Term(const Char& first, const Char& second)
{
    std::string term;
    AppendValue(term, first.value);
    AppendValue(term, second.value);
    return term;
}

struct Cursor {
    TokenizerCursor base; // first: SQLite sees only this part
    std::vector<Char> chars;
    size_t next = 0;
    bool lastChar = false;
    bool words = false;
    bool query = false;
    int wordPosition = 0;
    std::string term;
};

int Create(int argc, const char* const* argv, Tokenizer** tokenizer)
{
    auto* made = new (std::nothrow) Tokenizer;
    if (!made)
        return SQLITE_NOMEM;
    made->lastChar = false;
    made->words = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], kBigramLastCharArgument) == 0)
            made->lastChar = true;
        else if (std::strcmp(argv[i], kBigramWordsArgument) == 0)
            made->words = true;
    }
    *tokenizer = made;
    return SQLITE_OK;
}

int Destroy(Tokenizer* tokenizer)
{
    delete tokenizer;
    return SQLITE_OK;
}

int Open(Tokenizer* tokenizer, const char* input, int bytes, TokenizerCursor** cursor)
{
    try {
        auto made = std::make_unique<Cursor>();
        made->lastChar = tokenizer->lastChar;
        made->words = tokenizer->words;
        made->query = g_queryScopes > 0;
        if (input)
            made->chars = ReadChars(input, bytes < 0 ? std::strlen(input) : static_cast<size_t>(bytes));
        *cursor = &made.release()->base;
        return SQLITE_OK;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
}

int Close(TokenizerCursor* cursor)
{
    delete reinterpret_cast<Cursor*>(cursor);
    return SQLITE_OK;
}

// The next word of a text (or of a query: '*' parts words as any other
// character does, and the query's reader then sees it after the word).
int NextWord(Cursor* cursor, const char** token, int* bytes, int* start, int* end, int* position)
{
    const std::vector<Char>& chars = cursor->chars;
    size_t i = cursor->next;
    while (i < chars.size() && !IsWordChar(chars[i].value))
        ++i;
    if (i == chars.size()) {
        cursor->next = i;
        return SQLITE_DONE;
    }
    const size_t begin = i;
    while (i < chars.size() && IsWordChar(chars[i].value))
        ++i;
    try {
        cursor->term = RunText(chars, begin, i);
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    cursor->next = i;
    if (g_wordCollector && !cursor->query) {
        try {
            g_wordCollector->insert(cursor->term);
        } catch (const std::bad_alloc&) {
            return SQLITE_NOMEM;
        }
    }
    *token = cursor->term.data();
    *bytes = static_cast<int>(cursor->term.size());
    *start = chars[begin].start;
    *end = chars[i - 1].end;
    *position = cursor->wordPosition++;
    return SQLITE_OK;
}

int Next(TokenizerCursor* base, const char** token, int* bytes, int* start, int* end, int* position)
{
    auto* cursor = reinterpret_cast<Cursor*>(base);
    if (cursor->words)
        return NextWord(cursor, token, bytes, start, end, position);
    const std::vector<Char>& chars = cursor->chars;
    const auto isStar = [&](size_t i) { return cursor->query && chars[i].value == '*'; };
    for (; cursor->next < chars.size(); ++cursor->next) {
        const size_t i = cursor->next;
        if (isStar(i))
            continue;
        const bool lastOfRun = i + 1 == chars.size() || isStar(i + 1);
        const Char& first = chars[i];
        const Char* second = nullptr;
        if (!lastOfRun) {
            second = &chars[i + 1];
        } else {
            // A stored text's last character; a query's run of one.
            const bool alone = cursor->query ? i == 0 || isStar(i - 1) : cursor->lastChar;
            if (!alone)
                continue;
        }
        try {
            cursor->term.clear();
            AppendValue(cursor->term, first.value);
            if (second)
                AppendValue(cursor->term, second->value);
        } catch (const std::bad_alloc&) {
            return SQLITE_NOMEM;
        }
        *token = cursor->term.data();
        *bytes = static_cast<int>(cursor->term.size());
        *start = first.start;
        *end = second ? second->end : first.end;
        *position = static_cast<int>(i);
        ++cursor->next;
        return SQLITE_OK;
    }
    return SQLITE_DONE;
}

const TokenizerModule kModule = {0, Create, Destroy, Open, Close, Next};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        int length = 0;
        uint32_t value = 0;
        if (c < 0x80) {
            ++p;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            value = c & 0x07;
        } else {
            return false;
        }
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (p[i] & 0x3F);
        }
        if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
            (value >= 0xD800 && value <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

// Pieces longer than this add nothing to narrow the search but work.
constexpr size_t kMaxPhraseChars = 32;
constexpr size_t kMaxPhrases = 8;
constexpr size_t kMaxPhraseWords = 16;
// A word cut by the keyword's end joins the phrase as a prefix from this
// length on: shorter, its prefix stands for too many words to narrow much.
constexpr size_t kMinPrefixChars = 3;

} // namespace

BigramQueryScope::BigramQueryScope()
{
    ++g_queryScopes;
}

BigramQueryScope::~BigramQueryScope()
{
    --g_queryScopes;
}

WordCollector::WordCollector(std::unordered_set<std::string>& words) : m_outer(g_wordCollector)
{
    g_wordCollector = &words;
}

WordCollector::~WordCollector()
{
    g_wordCollector = m_outer;
}

bool RegisterBigramTokenizer(sqlite3* db)
{
    if (!db)
        return false;
    // Registering a tokenizer hands SQLite a pointer through SQL; the function
    // that takes it stays off outside this call.
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 1, nullptr) != SQLITE_OK)
        return false;
    const TokenizerModule* module = &kModule;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT fts3_tokenizer(?, ?)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, kBigramTokenizerName, -1, SQLITE_STATIC);
        sqlite3_bind_blob(stmt, 2, &module, sizeof module, SQLITE_TRANSIENT);
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK)
        LOG(ERROR) << "[RegisterBigramTokenizer]==> " << sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    return rc == SQLITE_OK;
}

std::vector<std::string> BigramTerms(const std::string& text)
{
    const std::vector<Char> chars = ReadChars(text.data(), text.size());
    std::vector<std::string> terms;
    for (size_t i = 0; i + 1 < chars.size(); ++i)
        terms.push_back(Term(chars[i], chars[i + 1]));
    return terms;
}

std::string BigramMatchExpression(const std::string& keyword, bool* exact, bool lastChar)
{
    if (exact)
        *exact = false;
    if (!IsValidUtf8(keyword))
        return std::string();
    // LIKE looks for the keyword's first character as a byte when its value
    // is at most 0x80, so U+0080 there also matches the continuation byte
    // 0x80 inside other characters: no query on characters matches that.
    if (keyword.compare(0, 2, "\xC2\x80") == 0)
        return std::string();
    if (lastChar) {
        // Every place of the character opens one of its terms (a pair, or
        // the text's last character alone): their prefix query finds exactly
        // the texts that hold it. UTF-8 is prefix free, so no term of
        // another character starts with its bytes.
        const std::vector<Char> chars = ReadChars(keyword.data(), keyword.size());
        if (chars.size() == 1 && keyword != "\"" && keyword != "*") {
            if (exact)
                *exact = true;
            return '"' + keyword + "*\"";
        }
    }
    // Inside a quoted phrase the query syntax still reads '"' (the phrase
    // ends) and '^' (the next term must open the text), and a zero byte ends
    // the query text; a query ends a run of characters at '*': the keyword
    // is cut there, and every piece must occur in a text that holds the
    // keyword.
    static const char kCuts[] = {'"', '^', '*', '\0'};
    const std::string cuts(kCuts, sizeof kCuts);
    struct Piece {
        std::string text;
        size_t chars;
    };
    std::vector<Piece> pieces;
    size_t from = 0;
    while (from <= keyword.size()) {
        size_t to = keyword.find_first_of(cuts, from);
        if (to == std::string::npos)
            to = keyword.size();
        const std::string text = keyword.substr(from, to - from);
        const std::vector<Char> chars = ReadChars(text.data(), text.size());
        if (chars.size() >= 2) {
            const size_t kept = std::min(chars.size(), kMaxPhraseChars);
            pieces.push_back(Piece{text.substr(0, static_cast<size_t>(chars[kept - 1].end)), kept});
        }
        from = to + 1;
    }
    if (exact)
        *exact = pieces.size() == 1 && pieces[0].text == keyword && keyword.find('*') == std::string::npos;
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.chars > b.chars; });
    if (pieces.size() > kMaxPhrases)
        pieces.resize(kMaxPhrases);
    std::string expression;
    for (const Piece& piece : pieces) {
        if (!expression.empty())
            expression += ' ';
        expression += '"' + piece.text + '"';
    }
    return expression;
}

std::vector<std::string> TextWords(const std::string& text)
{
    const std::vector<Char> chars = ReadChars(text.data(), text.size());
    std::vector<std::string> words;
    for (const auto& run : WordRuns(chars))
        words.push_back(RunText(chars, run.first, run.second));
    return words;
}

WordQuery PlanWordQuery(const std::string& keyword)
{
    WordQuery query;
    // As for pairs: LIKE may find U+0080 first as a byte inside another
    // character.
    if (!IsValidUtf8(keyword) || keyword.compare(0, 2, "\xC2\x80") == 0)
        return query;
    const std::vector<Char> chars = ReadChars(keyword.data(), keyword.size());
    const auto runs = WordRuns(chars);
    if (runs.empty())
        return query;
    if (runs.size() == 1 && runs[0].first == 0 && runs[0].second == chars.size()) {
        // Wherever LIKE finds it, the keyword lies inside one word of the
        // text: a word that holds it.
        query.kind = WordQuery::Kind::Inside;
        query.word = RunText(chars, 0, chars.size());
        return query;
    }
    // Between the keyword's words stand only characters that part words, so
    // the text holds its words one after the other: those with a parting
    // character on both sides whole, the last one cut by the keyword's end
    // as the start of a word. The first one cut by the keyword's start (the
    // end of a word) is left to LIKE.
    std::vector<std::string> words;
    bool whole = false;
    for (size_t r = 0; r < runs.size() && words.size() < kMaxPhraseWords; ++r) {
        const bool openStart = runs[r].first > 0;
        const bool openEnd = runs[r].second < chars.size();
        if (!openStart)
            continue;
        std::string word = RunText(chars, runs[r].first, runs[r].second);
        if (openEnd) {
            whole = true;
            words.push_back(word);
        } else if (word.size() >= kMinPrefixChars) {
            words.push_back(word + "*");
        }
    }
    if (!whole)
        return query;
    query.kind = WordQuery::Kind::Phrase;
    const auto phrase = [&](size_t count) {
        std::string text = "\"";
        for (size_t i = 0; i < count; ++i)
            text += (i ? " " : "") + words[i];
        return text + '"';
    };
    query.phrase = phrase(words.size());
    // Only the last word can be cut, and a whole one comes before it.
    query.wholeWords = phrase(words.back().back() == '*' ? words.size() - 1 : words.size());
    return query;
}

} // namespace Quarn
