// The search index's tokenizer: every text is cut into overlapping pairs of
// characters ("中文消息" gives 中文, 文消, 消息), which finds words in texts
// without spaces (Chinese) as well as in any other. The index only narrows
// the rows a keyword search reads; the store's LIKE then decides, so the
// pairs are made to be found wherever LIKE would find the keyword:
// characters are read the way SQLite's LIKE reads them (malformed bytes
// included) and ASCII letters are folded to lower case, as LIKE ignores
// their case.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

struct sqlite3;

namespace Quarn {

constexpr const char kBigramTokenizerName[] = "zelk_bigram";
// The tokenizer argument that makes a text's last character a term of its
// own as well (after the pairs), so that the index can answer "which texts
// hold this character": every place of a character is then the first of a
// term, a pair or the last one alone. An index made without it holds pairs
// only.
constexpr const char kBigramLastCharArgument[] = "lastchar";
// The tokenizer argument that makes the terms the words of a text instead:
// its runs of ASCII letters and digits, in lower case, one position each,
// so that the words of a keyword are a phrase. Every other character only
// parts words.
constexpr const char kBigramWordsArgument[] = "words";

// While one lives on a thread, texts the tokenizer reads there are queries,
// not stored texts: no last-character term is added (a phrase's terms would
// not line up with the stored pairs), '*' ends a run of characters, and a
// run of one character is that character's term, so that the query "x*"
// finds every term that starts with x. Searches hold one while their
// statements run; stored texts are read by the writes, outside of any.
class BigramQueryScope {
public:
    BigramQueryScope();
    ~BigramQueryScope();
    BigramQueryScope(const BigramQueryScope&) = delete;
    BigramQueryScope& operator=(const BigramQueryScope&) = delete;
};

// While one lives on a thread, the words the words tokenizer gives for
// stored texts there are added to words as well: a write that indexes texts
// learns their words without reading and cutting the texts a second time.
class WordCollector {
public:
    explicit WordCollector(std::unordered_set<std::string>& words);
    ~WordCollector();
    WordCollector(const WordCollector&) = delete;
    WordCollector& operator=(const WordCollector&) = delete;

private:
    std::unordered_set<std::string>* m_outer;
};

// Makes the tokenizer known to the connection under kBigramTokenizerName.
// The SQL function that registers tokenizers is enabled only for this call.
bool RegisterBigramTokenizer(sqlite3* db);

// The index terms of a text, in order (one per pair of neighbouring
// characters; none for a text of fewer than two).
std::vector<std::string> BigramTerms(const std::string& text);

// A full-text query (MATCH) that every text containing keyword satisfies:
// the keyword's pairs as phrases. Empty when the index cannot narrow the
// search: a keyword of fewer than two characters, one that is not valid
// UTF-8, or one whose pieces between the query syntax's own characters
// (and a zero byte, which ends the query text) are all that short.
// exact is set when the texts the query finds are exactly the texts that
// contain keyword: one phrase of the whole keyword, nothing cut, no '*'
// (which would make a term a prefix).
// lastChar: the index holds last-character terms, so a keyword of one
// character becomes the prefix query of its terms (exact). The query is
// read under a BigramQueryScope.
std::string BigramMatchExpression(const std::string& keyword, bool* exact = nullptr, bool lastChar = false);

// The words of a text as the words tokenizer makes them, in order.
std::vector<std::string> TextWords(const std::string& text);

// How an index of words narrows a keyword: a place where LIKE finds the
// keyword lies inside one word (when the keyword is one run of letters and
// digits) or spans words of which the inner ones are whole.
struct WordQuery {
    enum class Kind {
        None,   // no whole word to look for: the index of words cannot help
        Inside, // the keyword is one word's part: word, in lower case
        Phrase, // the full-text query of the keyword's words: phrase
    };
    Kind kind = Kind::None;
    std::string word;
    std::string phrase;
    // The phrase of its whole words alone (the phrase itself when it ends in
    // none cut): a word's prefix makes the index read the whole lists of
    // every word it starts, while a phrase of whole words is read only as
    // far as the documents asked for go (one conversation's). It finds more
    // texts; LIKE decides.
    std::string wholeWords;
};
WordQuery PlanWordQuery(const std::string& keyword);

} // namespace Quarn
