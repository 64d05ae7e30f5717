// Writes the face table of the chat and history pages, <file> (html/faces.js),
// from the face code table: window.zelkFaceCodes holds the code point of
// faces 1 to 100, so a page shows a face as the emoji it travels as.
//
// Run by the build: face_script <file>. Ends with 1 when the file cannot be
// written.
#include "main/EmojiCodeTable.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

char32_t CodePoint(const std::u16string& text)
{
    if (text.size() == 2)
        return 0x10000 + ((static_cast<char32_t>(text[0]) - 0xD800) << 10) + (static_cast<char32_t>(text[1]) - 0xDC00);
    return text.empty() ? 0 : static_cast<char32_t>(text[0]);
}

std::string Script()
{
    std::string script =
        "// Written by the build from the face code table (client/main/emoji/EmojiCodeTable.cpp).\n"
        "// The code point of faces 1 to 100.\n"
        "window.zelkFaceCodes = Object.freeze([";
    for (int index = 0; index < Zelk::EmojiCodeTable::kCount; ++index) {
        char code[16];
        const char32_t point = CodePoint(Zelk::EmojiCodeTable::GetEmojiText(index));
        std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(point));
        script += index % 10 == 0 ? "\n    " : " ";
        script += code;
        if (index + 1 < Zelk::EmojiCodeTable::kCount)
            script += ',';
    }
    script += "\n]);\n";
    return script;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << Script();
    out.close();
    if (!out) {
        std::fprintf(stderr, "face script: cannot write %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
