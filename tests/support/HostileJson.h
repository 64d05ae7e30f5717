// What a hostile peer or a broken server can put where the client expects
// JSON, for the table tests of the readers of outside JSON: whole texts no
// reader may accept, and values no reader may take for the number or text it
// expects.
#pragma once

#include <string>
#include <vector>

namespace zelktest {

struct HostileJson {
    const char* what;
    std::string text;
};

inline std::string Nested(char open, char close, int depth, const std::string& inner = std::string())
{
    return std::string(static_cast<size_t>(depth), open) + inner + std::string(static_cast<size_t>(depth), close);
}

// Texts that must not parse: nested 2,000 levels deep, cut short, NaN-like
// and out of range numbers, no JSON at all.
inline std::vector<HostileJson> HostileJsonTexts()
{
    std::string objects;
    for (int i = 0; i < 2000; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(2000, '}');
    return {
        {"2000 nested arrays", Nested('[', ']', 2000)},
        {"2000 nested objects", objects},
        {"2000 nested arrays as content", "{\"content\":" + Nested('[', ']', 2000) + "}"},
        {"cut short", "{\"content\":[{\"type\":0,\"text\":\"hi"},
        {"NaN", "{\"content\":[{\"type\":NaN}],\"data\":{\"count\":NaN}}"},
        {"Infinity", "{\"event\":\"CreateGroup\",\"data\":{\"count\":-Infinity}}"},
        {"number beyond double", "{\"event\":\"CreateGroup\",\"data\":{\"count\":1e999},\"size\":1e999}"},
        {"integer beyond 64 bits",
         "{\"event\":\"AdminChange\",\"data\":{\"name\":18446744073709551615},\"retCode\":18446744073709551615}"},
        {"not JSON", "<html>"},
        {"empty", ""},
    };
}

// Values that parse but fit no int, or are of another kind than a number
// or a text. whole: an integer all the same, which a text member may show in
// decimal.
struct HostileValue {
    const char* what;
    std::string text;
    bool whole;
};

inline std::vector<HostileValue> HostileJsonValues()
{
    return {
        {"beyond int", "99999999999", true},
        {"below int", "-2147483649", true},
        {"double beyond int", "1e18", true},
        {"fraction", "1.5", false},
        {"bool", "true", false},
        {"array", "[1]", false},
        {"object", "{\"a\":1}", false},
    };
}

// pattern with every "$" replaced by value.
inline std::string WithValue(std::string pattern, const std::string& value)
{
    for (size_t at = pattern.find('$'); at != std::string::npos; at = pattern.find('$', at + value.size()))
        pattern.replace(at, 1, value);
    return pattern;
}

} // namespace zelktest
