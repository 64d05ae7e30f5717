/*
 * Reads pictures and text out of clipboard HTML into an ordered list of pieces, and writes such a
 * list back as an HTML block with byte offsets. Reading cuts out the fragment, drops script and
 * style elements and splits the rest at img tags; the text between them goes through
 * HtmlToPlainText, the tags through ImgTagToMarker, whose marker is taken apart again at once.
 * Copying sends the selection through that same reader and then fills one mime object with plain
 * text, the HTML block and a private JSON form, which GetOwnClipPieces can read back.
 */
#include "main/session_frame/content/ClipboardHtml.h"

#include "common/OutsideJson.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <QClipboard>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QString>
#include <QUrl>

#include <glog/logging.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <cwctype>

namespace Zelk {

// Qt's way of naming a native Windows clipboard format: the quoted value is the registered name of
// the format.
const char* const kHtmlFormatMime = "application/x-qt-windows-mime;value=\"HTML Format\"";
const char* const kOwnPiecesMime = "application/x-zelk-clip-pieces";

namespace {

const wchar_t kLf = L'\n';

// Works character by character and so keeps the length: an offset found in the lowered copy is
// valid in the original. ImgTagToMarker, RemoveHtmlElements and HtmlFragmentToPieces rely on that.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

bool Contains(const std::wstring& text, const wchar_t* part)
{
    return text.find(part) != std::wstring::npos;
}

bool FileExists(const std::wstring& path)
{
    return !path.empty() && QFileInfo(QString::fromStdWString(path)).isFile();
}

// The program's html folder, "/" as separator and one at the end.
std::wstring HtmlFolder(std::wstring programDir)
{
    ReplaceAllWide(programDir, L"\\", L"/");
    // An empty folder gets no separator, so the result is the relative "html/" and not "/html/" at
    // the root.
    if (!programDir.empty() && programDir.back() != L'/')
        programDir += L'/';
    return programDir + L"html/";
}

// "file:///" and the path with every byte outside the unreserved characters
// and "/" percent-escaped (UTF-8), so that no path can end the attribute
// value or the tag it is written into.
std::wstring FileUrl(const std::wstring& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string bytes = WideToUtf8(path);
    if (!bytes.empty() && bytes[0] == '/')
        bytes.erase(0, 1);
    std::string url = "file:///";
    for (const char c : bytes) {
        // Unsigned, because a plain char may be negative for bytes from 0x80 up, which isalnum
        // does not accept and which would spoil the index into kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += c;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0x0F];
        }
    }
    return Utf8ToWide(url);
}

// "file:///" names a drive path on Windows; here an absolute path gives back
// the root separator the URL swallowed.
std::wstring PathFromFileUrl(const std::wstring& rest)
{
    // "home/u/a.png" becomes "/home/u/a.png", while "C:/a.png" and "/srv/a.png" stay as they are.
    const bool drive = rest.size() >= 2 && rest[1] == L':';
    return drive || (!rest.empty() && rest[0] == L'/') ? rest : L"/" + rest;
}

// The layout is read back by position: HtmlFragmentToPieces takes the kind from index 1 and the
// path from between the bracketed quotes. Kind g with /tmp/a.gif gives /g["/tmp/a.gif"].
std::wstring Marker(wchar_t kind, const std::wstring& path)
{
    return std::wstring(L"/") + kind + L"[\"" + path + L"\"]";
}

// Removes every tag; a tag holding "<p" or "<br" (or, inside a table,
// "<table") leaves a line feed. An unclosed "<" stays as text.
std::wstring RemoveTags(const std::wstring& text, bool table)
{
    // Holds the text of a tag still being read as well, so an unclosed one needs no repair at the
    // end; a closed one is cut off again from "open" on.
    std::wstring out;
    size_t open = std::wstring::npos;
    for (wchar_t c : text) {
        if (c == L'>') {
            // A ">" that closes nothing is dropped, not copied.
            if (open == std::wstring::npos)
                continue;
            const std::wstring tag = out.substr(open) + L'>';
            out.erase(open);
            open = std::wstring::npos;
            // This looks for a substring, so "<pre>" counts as "<p" but the closing "</p>" does
            // not: a paragraph breaks once, at its start.
            if (Contains(tag, L"<p") || Contains(tag, L"<br") || (table && Contains(tag, L"<table")))
                out += kLf;
            continue;
        }
        // A second "<" inside an open tag belongs to that tag: "a<b<br>c" loses "<b<br>" as one
        // tag and gives "a", a line feed and "c".
        if (c == L'<' && open == std::wstring::npos)
            open = out.size();
        out += c;
    }
    return out;
}

std::wstring TableToText(std::wstring table)
{
    // Row ends must become line feeds before RemoveTags deletes them. One row with the cell "a"
    // gives a line feed from "<table", then "a", then a line feed from "</tr>".
    ReplaceAllWide(table, L"</tr>", L"\n");
    return RemoveTags(table, true);
}

std::wstring PrepareHtmlText(const std::wstring& html)
{
    // Line breaks of the HTML source are dropped first, so that the line feeds in the final text
    // come from tags alone.
    std::wstring text;
    for (wchar_t c : html) {
        if (c != L'\r' && c != L'\n')
            text += c;
    }
    // Pairs the first closing tag with the nearest opening tag before it, so nested tables are
    // resolved from the inside out. Each pass removes one "</table>", which ends the loop.
    for (size_t close = text.find(L"</table>"); close != std::wstring::npos; close = text.find(L"</table>")) {
        const size_t open = text.rfind(L"<table", close);
        if (open == std::wstring::npos) {
            // 8 is the length of "</table>". A closing tag without a table has to go, or the
            // search would find it again forever.
            text.erase(close, 8);
            continue;
        }
        const size_t end = close + 8;
        text.replace(open, end - open, TableToText(text.substr(open, end - open)));
    }
    return text;
}

} // namespace

std::wstring TextBetween(const std::wstring& text, const std::wstring& open, const std::wstring& close)
{
    const size_t start = text.find(open);
    if (start == std::wstring::npos || start + 2 > text.size())
        return std::wstring();
    // The step is 2 whatever the length of "open", so callers must pass a delimiter of two
    // characters. In /g["/tmp/a.gif"] the opening is at 2, the path runs from 4 up to 14.
    const size_t from = start + 2;
    const size_t end = text.find(close, from);
    if (end == std::wstring::npos)
        return std::wstring();
    return text.substr(from, end - from);
}

void HtmlEscapeText(std::wstring& text)
{
    // The ampersand goes first, otherwise the ampersands of the entities written below would be
    // escaped again.
    ReplaceAllWide(text, L"&", L"&amp;");
    ReplaceAllWide(text, L"'", L"&#39;");
    ReplaceAllWide(text, L"\"", L"&quot;");
    ReplaceAllWide(text, L"<", L"&lt;");
    ReplaceAllWide(text, L">", L"&gt;");
    ReplaceAllWide(text, L" ", L"&nbsp;");
    // Comes after the angle brackets are escaped, so that the tag written here stays a tag.
    ReplaceAllWide(text, L"\r", L"<br>");
}

std::string PictureCopyHtml(const std::wstring& reference)
{
    // toHtmlEscaped covers &, <, > and the double quote, and HtmlUnescapeText knows the entities
    // of all four.
    return "<img src=\"" + QString::fromStdWString(reference).toHtmlEscaped().toStdString() + "\">";
}

void HtmlUnescapeText(std::wstring& text)
{
    ReplaceAllWide(text, L"&#39;", L"'");
    ReplaceAllWide(text, L"&quot;", L"\"");
    ReplaceAllWide(text, L"&lt;", L"<");
    ReplaceAllWide(text, L"&gt;", L">");
    ReplaceAllWide(text, L"&nbsp;", L" ");
    // The ampersand comes last: "&amp;lt;" has to end as the text "&lt;" and not as "<".
    ReplaceAllWide(text, L"&amp;", L"&");
}

std::wstring UrlUnescape(const std::wstring& text)
{
    // Decoding happens on bytes and the conversion to wide text afterwards, because several
    // escapes in a row may form one character.
    const std::string bytes = WideToAnsi(text);
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        // Both digits must exist: "%41" at the end of the text is decoded, "%4" is copied as it
        // stands. Output is not scanned again, so "%2541" gives "%41".
        if (bytes[i] == '%' && i + 2 < bytes.size()) {
            const int high = HexDigitValue(bytes[i + 1]);
            const int low = HexDigitValue(bytes[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 3;
                continue;
            }
        }
        out += bytes[i++];
    }
    return AnsiToWide(out);
}

std::wstring RemoveHtmlElements(const std::wstring& html, const std::wstring& tag)
{
    std::wstring text = html;
    // The lowered copy is only searched. Both strings lose the same range in each pass, which
    // keeps their offsets equal.
    std::wstring lower = Lower(text);
    const std::wstring open = L"<" + Lower(tag) + L">";
    const std::wstring close = L"</" + Lower(tag) + L">";
    for (;;) {
        const size_t start = lower.find(open);
        if (start == std::wstring::npos)
            break;
        const size_t end = lower.find(close, start + open.size());
        // Without a closing tag the element and all text after it stay.
        if (end == std::wstring::npos)
            break;
        // For "a<style>x</style>b" start is 1 and end is 9, so 9 + 8 - 1 = 16 characters go and
        // "ab" is left.
        const size_t length = end + close.size() - start;
        text.erase(start, length);
        lower.erase(start, length);
    }
    return text;
}

std::wstring HtmlToPlainText(const std::wstring& html)
{
    // The order matters: tables are flattened and block ends turned into line feeds while their
    // tags still exist, then the tags go.
    std::wstring text = PrepareHtmlText(html);
    for (const wchar_t* closing : {L"</li>", L"</dd>", L"</dt>", L"</dl>", L"</dir>", L"</ul>", L"</ol>", L"</div>"})
        ReplaceAllWide(text, closing, L"\n");
    text = RemoveTags(text, false);
    std::wstring collapsed;
    // Neighbouring tags often give a line feed each, as "</div>" followed by "<p>" does; a run of
    // them becomes one.
    for (wchar_t c : text) {
        if (c == kLf && !collapsed.empty() && collapsed.back() == kLf)
            continue;
        collapsed += c;
    }
    // Entities are decoded after the tags are gone, so "&lt;b&gt;" ends as the visible text "<b>"
    // and is not removed as a tag.
    HtmlUnescapeText(collapsed);
    return collapsed;
}

std::wstring ImgTagToMarker(const std::wstring& attributes)
{
    return ImgTagToMarker(attributes, GetExeDir(true));
}

std::wstring ImgTagToMarker(const std::wstring& attributes, const std::wstring& programDir)
{
    // Found without regard to case; the path keeps its own case, since lower
    // case names another file on this system.
    const std::wstring lower = Lower(attributes);
    // The attribute value from "from" to its closing quote, its entities and
    // percent escapes decoded; an escaped quote stays part of the path.
    auto valueFrom = [&](size_t from) {
        const size_t quote = attributes.find(L'"', from);
        std::wstring value = attributes.substr(from, quote == std::wstring::npos ? std::wstring::npos : quote - from);
        // The outer layer comes off first. A file name that itself holds "&amp;" may arrive as
        // "%26amp;", which this step leaves alone and UrlUnescape then restores.
        HtmlUnescapeText(value);
        return UrlUnescape(value);
    };
    const size_t file = lower.find(L"file:///");
    const size_t http = lower.find(L"http://");
    const size_t face = lower.find(L"images/face/");
    // A reference without a scheme is resolved against the html folder: with the program folder
    // "/opt/app/", "images/face/5.gif" means "/opt/app/html/images/face/5.gif".
    if (file == std::wstring::npos && http == std::wstring::npos && face != std::wstring::npos) {
        const std::wstring path = HtmlFolder(programDir) + valueFrom(face);
        return IsFacePicture(path, programDir) ? Marker(L'c', path) : std::wstring();
    }
    if (file != std::wstring::npos) {
        std::wstring path = valueFrom(file + 8);
        ReplaceAllWide(path, L"\\", L"/");
        path = PathFromFileUrl(path);
        if (!IsPictureFile(path))
            return std::wstring();
        const std::wstring lowerPath = Lower(path);
        // The suffix test precedes the face test, so a ".gif" inside the face folder that came as
        // a file URL gets kind g, not c.
        if (lowerPath.size() >= 4 && lowerPath.compare(lowerPath.size() - 4, 4, L".gif") == 0)
            return Marker(L'g', path);
        if (IsFacePicture(path, programDir))
            return Marker(L'c', path);
        return Marker(L'p', path);
    }
    // Pictures of web sources would come from the browser's cache, which
    // this system does not share: they give no marker.
    return std::wstring();
}

bool IsPictureFile(const std::wstring& path)
{
    if (!FileExists(path))
        return false;
    // The format is judged by the content, not the suffix, and read() decodes the picture instead
    // of only looking at its header.
    QImageReader reader(QString::fromStdWString(path));
    reader.setDecideFormatFromContent(true);
    return !reader.read().isNull();
}

bool IsFacePicture(const std::wstring& path, const std::wstring& programDir)
{
    const QString folder =
        QFileInfo(QString::fromStdWString(HtmlFolder(programDir) + L"images/face")).canonicalFilePath();
    const QFileInfo file(QString::fromStdWString(path));
    // An empty folder path means the face folder does not exist; without that test the prefix
    // would be "/" and match any absolute path. The added slash keeps out siblings such as
    // "images/face2".
    return !folder.isEmpty() && file.isFile() && file.canonicalFilePath().startsWith(folder + QLatin1Char('/'));
}

bool IsClipPicture(const ClipPiece& piece, const std::wstring& programDir)
{
    if (piece.kind == L'c')
        return IsFacePicture(piece.text, programDir);
    return (piece.kind == L'g' || piece.kind == L'p') && IsPictureFile(piece.text);
}

ClipPieces HtmlFragmentToPieces(const char* cfHtml)
{
    ClipPieces pieces;
    if (!cfHtml)
        return pieces;
    const std::wstring text = Utf8CStrToWide(cfHtml);
    const size_t start = text.find(L"<!--StartFragment");
    const size_t end = text.find(L"<!--EndFragment");
    // 20 is the length of "<!--StartFragment-->". The last test also covers comments in reverse
    // order, where the length computed below would wrap around.
    if (start == std::wstring::npos || end == std::wstring::npos || end < start + 20)
        return pieces;
    std::wstring rest = text.substr(start + 20, end - start - 20);
    for (const wchar_t* tag : {L"script", L"noscript", L"style"})
        rest = RemoveHtmlElements(rest, tag);

    // Joins text to a preceding text run, so two runs never stand side by side, even when an img
    // between them gave no picture.
    auto addText = [&pieces](const std::wstring& part) {
        if (part.empty())
            return;
        if (!pieces.empty() && pieces.back().kind == 0)
            pieces.back().text += part;
        else
            pieces.push_back(ClipPiece{0, part});
    };
    for (;;) {
        const size_t img = Lower(rest).find(L"<img");
        if (img == std::wstring::npos)
            break;
        const size_t close = rest.find(L'>', img + 4);
        // An unclosed img leaves the loop and goes through the final addText, where its "<" stays
        // as text.
        if (close == std::wstring::npos)
            break;
        addText(HtmlToPlainText(rest.substr(0, img)));
        const std::wstring marker = ImgTagToMarker(rest.substr(img + 4, close - img - 4));
        // An empty marker means the picture was refused; the size test also guards the index 1,
        // where the kind stands.
        if (marker.size() > 1)
            pieces.push_back(ClipPiece{marker[1], TextBetween(marker, L"[\"", L"\"]")});
        rest.erase(0, close + 1);
    }
    addText(HtmlToPlainText(rest));
    // Line feeds around the whole are dropped.
    while (!pieces.empty() && pieces.front().kind == 0) {
        std::wstring& first = pieces.front().text;
        // A run of nothing but line feeds gives npos here; std::min turns that into the full
        // length, so the run is emptied and then dropped.
        first.erase(0, std::min(first.find_first_not_of(kLf), first.size()));
        if (!first.empty())
            break;
        pieces.erase(pieces.begin());
    }
    while (!pieces.empty() && pieces.back().kind == 0) {
        std::wstring& last = pieces.back().text;
        while (!last.empty() && last.back() == kLf)
            last.pop_back();
        if (!last.empty())
            break;
        pieces.pop_back();
    }
    return pieces;
}

std::wstring PiecesToMarkerText(const ClipPieces& pieces)
{
    std::wstring text;
    for (const ClipPiece& piece : pieces)
        text += piece.kind ? Marker(piece.kind, piece.text) : piece.text;
    return text;
}

std::wstring HtmlFragmentToText(const char* cfHtml)
{
    return PiecesToMarkerText(HtmlFragmentToPieces(cfHtml));
}

void SetOwnClipPieces(QMimeData* data, const ClipPieces& pieces)
{
    if (!data)
        return;
    Json::Value list(Json::arrayValue);
    for (const ClipPiece& piece : pieces) {
        // An item without "kind" is a text run; GetOwnClipPieces reads a missing kind as 0 again.
        Json::Value item;
        if (piece.kind)
            item["kind"] = std::string(1, static_cast<char>(piece.kind));
        item["text"] = WideToUtf8(piece.text);
        list.append(item);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string bytes = Json::writeString(writer, list);
    data->setData(kOwnPiecesMime, QByteArray(bytes.data(), static_cast<int>(bytes.size())));
}

bool GetOwnClipPieces(const QMimeData* data, ClipPieces& pieces)
{
    // "pieces" counts only when the result is true: a bad item ends the loop with the earlier ones
    // already added.
    pieces.clear();
    if (!data || !data->hasFormat(kOwnPiecesMime))
        return false;
    const QByteArray bytes = data->data(kOwnPiecesMime);
    Json::Value list;
    if (!ParseJsonObject(bytes.toStdString(), list) || !list.isArray())
        return false;
    for (const Json::Value& item : list) {
        std::string text;
        if (!JsonToText(JsonMember(item, "text"), text))
            return false;
        const std::string kind = MemberText(item, "kind");
        // Another program can put any bytes under this format name, so an unknown kind rejects the
        // form. Paths are not checked here; IsClipPicture is the test for them.
        if (!kind.empty() && kind != "c" && kind != "g" && kind != "p")
            return false;
        pieces.push_back(
            ClipPiece{kind.empty() ? wchar_t(0) : static_cast<wchar_t>(kind[0]), Utf8CStrToWide(text.c_str())});
    }
    return true;
}

std::string PiecesToHtmlFragment(const ClipPieces& pieces)
{
    std::wstring html;
    for (const ClipPiece& piece : pieces) {
        std::wstring text = piece.text;
        if (piece.kind && FileExists(text)) {
            html += L"<IMG src=\"" + FileUrl(text) + L"\" >";
            continue;
        }
        // A picture whose file is gone stays as its marker, in text.
        if (piece.kind)
            text = Marker(piece.kind, text);
        // Escaping comes before the line feeds are replaced, so that the tags written for them
        // keep their angle brackets.
        HtmlEscapeText(text);
        ReplaceAllWide(text, L"\n", L"<br>");
        html += text;
    }

    const std::string fragment = WideToUtf8(html);
    // Each offset starts as eight zeros, so that filling it in later moves nothing. With this
    // header "<html>" stands at byte 97 and the opening comment at 111.
    std::string block =
        "Version:0.9\r\nStartHTML:00000000\r\nEndHTML:00000000\r\nStartFragment:00000000\r\n"
        "EndFragment:00000000\r\n<html><body>\r\n<!--StartFragment-->\r\n";
    block += fragment;
    block += "\r\n<!--EndFragment-->\r\n</body>\r\n</html>";
    // Finds the first match, which is in the header because the header precedes the fragment, and
    // overwrites exactly eight digits: 97 becomes "00000097".
    auto put = [&](const char* field, size_t value) {
        const size_t at = block.find(field) + std::char_traits<char>::length(field);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08u", static_cast<unsigned>(value));
        block.replace(at, 8, digits);
    };
    put("StartHTML:", block.find("<html>"));
    put("EndHTML:", block.size());
    put("StartFragment:", block.find("<!--StartFrag"));
    // Text and paths in the fragment hold no raw "<", so the first match is the block's own
    // comment.
    put("EndFragment:", block.find("<!--EndFrag"));
    return block;
}

bool CopyHtmlToClipboard(const char* html, QClipboard* clipboard)
{
    if (!clipboard)
        return false;
    // HtmlFragmentToPieces returns nothing without the fragment comments, so the selection is
    // wrapped in them. A null selection counts as empty and still replaces what the clipboard
    // held.
    const std::wstring wrapped = L"<html><body>\r\n<!--StartFragment-->\r\n" + Utf8CStrToWide(html ? html : "") +
                                 L"<!--EndFragment-->\r\n</body></html>\r\n";
    // Pictures are pieces of their own from here on: a text that merely looks
    // like a marker stays that text in every form written.
    const ClipPieces pieces = HtmlFragmentToPieces(WideToUtf8(wrapped).c_str());
    LOG(INFO) << "AnalysisClipHtml : " << PiecesToMarkerText(pieces).size() << " characters";
    std::wstring plain;
    // A copy, because only the HTML block takes CR LF line ends; plain text and the private form
    // keep the single line feed.
    ClipPieces htmlPieces = pieces;
    for (ClipPiece& piece : htmlPieces) {
        if (piece.kind)
            continue;
        plain += piece.text;
        ReplaceAllWide(piece.text, L"\n", L"\r\n");
    }
    auto* data = new QMimeData;
    data->setText(QString::fromStdWString(plain));
    const std::string block = PiecesToHtmlFragment(htmlPieces);
    data->setData(kHtmlFormatMime, QByteArray(block.data(), static_cast<int>(block.size())));
    SetOwnClipPieces(data, pieces);
    // The clipboard takes ownership of the mime object, so it is not deleted here.
    clipboard->setMimeData(data);
    return true;
}

std::string ClipboardHtmlBlock(const QMimeData* data)
{
    if (!data || !data->hasFormat(kHtmlFormatMime))
        return std::string();
    return data->data(kHtmlFormatMime).toStdString();
}

std::vector<std::wstring> ClipboardFileList(const QMimeData* data)
{
    std::vector<std::wstring> files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        // URLs that are not local files, such as web links, are skipped, so the result can be
        // shorter than the URL list.
        if (url.isLocalFile())
            files.push_back(url.toLocalFile().toStdWString());
    }
    return files;
}

} // namespace Zelk
