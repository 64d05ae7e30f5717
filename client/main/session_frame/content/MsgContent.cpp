/*
 * Builds the JSON of outgoing chat messages and turns message JSON into the items the chat page
 * shows. WalkComposerInput goes through the composer's text and objects in order, and its two
 * callbacks build either the content to send (WriteRichContent) or the page's own view of it
 * (InputToPageItems). Received messages pass through the functions ending in ToPageItems, several
 * of which return a null value when there is nothing to show. ContentToPageItems fetches no
 * pictures: it puts a loading image under a new id and records that id in the caller's download
 * map. VoiceToPageItems does write files, into the sound cache.
 */
#include "main/session_frame/content/MsgContent.h"

#include "common/AmrToWav.h"
#include "common/FileDigest.h"
#include "common/OutsideJson.h"
#include "common/PeerText.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "main/EmojiCodeTable.h"
#include "main/summaries/SessionShared.h"

#include <QFile>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Zelk {

// GetRichEditAtUsers takes only input objects with this class id for mentions and skips the
// others.
const char* const kAtObjectClassId = "{23CFA101-03C6-4AD6-9400-691EAF5750DC}";

namespace {

const int kFaceCount = 100;

std::string U16ToUtf8(const std::u16string& text)
{
    return QString::fromStdU16String(text).toStdString();
}

std::u16string Utf8ToU16(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size())).toStdU16String();
}

std::string FaceCharacter(int face)
{
    // Face numbers count from 1 and the table from 0, so face 1 is entry 0 and face 100 is entry
    // 99. A number outside that range gives an empty string and thus adds nothing to a text.
    if (face < 1 || face > kFaceCount)
        return std::string();
    return U16ToUtf8(EmojiCodeTable::GetEmojiText(face - 1));
}

std::wstring FileNameOf(const std::wstring& path)
{
    // Takes whichever separator comes last, so names from both kinds of system work: "a/b\c.txt"
    // gives "c.txt". A path ending in a separator gives an empty name.
    const size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The face number a face picture's file name begins with; false when the name
// has no ".".
bool FaceNumberOf(const std::wstring& path, int& face)
{
    const std::wstring name = FileNameOf(path);
    const size_t dot = name.find(L'.');
    if (dot == std::wstring::npos)
        return false;
    // Reads up to the first dot, "12.gif" gives 12. True says only that there was a dot; the range
    // is checked in FaceCharacter.
    face = StringToInt(WideToUtf8(name.substr(0, dot)));
    return true;
}

// The extension a cut file name keeps, at most.
const size_t kKeptExtensionBytes = 32;

size_t Utf8Bytes(wchar_t c)
{
    const auto code = static_cast<unsigned long>(c);
    // The UTF-8 length by code point: below 0x80 one byte, below 0x800 two, below 0x10000 three,
    // above that four. A common Chinese character therefore counts as 3.
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

size_t Utf8Bytes(const std::wstring& text)
{
    size_t bytes = 0;
    for (wchar_t c : text)
        bytes += Utf8Bytes(c);
    return bytes;
}

bool EndsWith(const std::wstring& text, const std::wstring& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool ImageSize(const std::wstring& path, int& width, int& height)
{
    QImageReader reader(QString::fromStdWString(path));
    // Asks the reader for the size alone, without reading the picture itself. On failure the
    // outputs stay untouched, so each caller sets its own fallback.
    const QSize size = reader.size();
    if (!size.isValid())
        return false;
    width = size.width();
    height = size.height();
    return true;
}

Json::Value TextItem(const std::string& text)
{
    // Serves both directions: WriteRichContent sends this item, ContentToPageItems and
    // InputToPageItems put it on the page.
    Json::Value item;
    item["type"] = kContentText;
    item["text"] = text;
    return item;
}

// One notice line.
Json::Value NoticeItems(const std::string& text)
{
    Json::Value item;
    item["type"] = kPageNotice;
    item["text"] = text;
    Json::Value items(Json::arrayValue);
    items.append(item);
    return items;
}

void FlushText(std::string& buffer, Json::Value& content)
{
    // Called before a picture or mention is appended and once at the end, so that waiting text
    // keeps its place in front. An empty buffer must not leave an empty item.
    if (buffer.empty())
        return;
    content.append(TextItem(buffer));
    buffer.clear();
}

// Walks the composer input in reading order: the UTF-8 text between objects
// (only when not empty), then each object by its key.
void WalkComposerInput(const SendTxtPicParam& param, const std::function<void(const std::string&)>& onText,
                       const std::function<void(const std::string&)>& onObject)
{
    // The first character not yet handed out. Each object takes up one character of szText, which
    // is skipped: with an object at 2 in "ab?cd" the calls are "ab", the object, "cd".
    size_t cut = 0;
    auto text = [&](size_t end) {
        // Covers objects side by side, where nothing lies between, and positions past the end,
        // where substr would throw.
        if (cut < end && cut < param.szText.size()) {
            const std::string piece = WideToUtf8(param.szText.substr(cut, end - cut));
            if (!piece.empty())
                onText(piece);
        }
    };
    for (const auto& object : param.rObjectList) {
        // A negative position counts as 0. The list has to run by ascending position, otherwise
        // text could be handed out twice.
        const size_t position = static_cast<size_t>(std::max(object.first, 0));
        text(position);
        onObject(object.second);
        cut = position + 1;
    }
    text(param.szText.size());
}

bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The page items of the user's own message whose pictures are not uploaded
// yet, as the send handler stored them: only the kinds it writes and their
// members, pictures only as local files.
Json::Value OwnPageItems(const Json::Value& content)
{
    Json::Value items(Json::arrayValue);
    for (const Json::Value& item : content) {
        if (!item.isObject())
            continue;
        // A missing type becomes -1, so that the item is meant to match none of the kinds below
        // and is dropped.
        const int64_t type = MemberInt64(item, "type", -1);
        // Built anew member by member, so a member not named below does not reach the page.
        Json::Value kept(Json::objectValue);
        kept["type"] = static_cast<Json::Int64>(type);
        if (type == kPageText) {
            kept["text"] = MemberText(item, "text");
        } else if (type == kPageFace) {
            kept["face"] = static_cast<Json::Int64>(MemberInt64(item, "face"));
        } else if (type == kPagePicture) {
            const std::string url = MemberText(item, "filename");
            // A shorter string simply compares unequal here, so an empty name is dropped like one
            // with another scheme.
            if (url.compare(0, 8, "file:///") != 0)
                continue;
            kept["fileid"] = MemberText(item, "fileid");
            kept["filename"] = url;
            kept["width"] = static_cast<Json::Int64>(MemberInt64(item, "width"));
            kept["height"] = static_cast<Json::Int64>(MemberInt64(item, "height"));
        } else if (type == kPageAt) {
            kept["userName"] = MemberText(item, "userName");
        } else {
            continue;
        }
        items.append(kept);
    }
    return items;
}

} // namespace

std::string WriteCompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value) + "\n";
}

Json::Value GetInputFont(const ComposerFormat& format)
{
    Json::Value font;
    // Cut to 32 wide characters before the conversion, so the cut cannot split a UTF-8 sequence.
    font["fontfamily"] = WideToUtf8(format.faceName.substr(0, 32));
    char color[16];
    // Written as a signed 32-bit decimal in a string, so a value with the top bit set comes out
    // negative: 0xFF000000 gives "-16777216".
    std::snprintf(color, sizeof color, "%ld", static_cast<long>(static_cast<int32_t>(format.color)));
    font["color"] = color;
    // A point has 20 twips. Adding 5 lifts a remainder of 15 or more to the next point: 240 gives
    // 12, 235 gives 12, 234 gives 11.
    font["size"] = (format.heightTwips + 5) / 20;
    font["bold"] = (format.effects & kEffectBold) ? 1 : 0;
    font["italic"] = (format.effects & kEffectItalic) ? 1 : 0;
    font["underline"] = (format.effects & kEffectUnderline) ? 1 : 0;
    return font;
}

Json::Value GetDefaultFont()
{
    Json::Value font;
    font["fontfamily"] = "宋体";
    font["color"] = "0";
    font["size"] = 14;
    font["bold"] = 0;
    font["underline"] = 0;
    font["italic"] = 0;
    return font;
}

Json::Value GetContentFont(const Json::Value& root)
{
    // The object test comes first because isMember and the index operator are not meant for arrays
    // or plain values. The result is null when there is no font.
    if (!root.isObject() || !root.isMember("font"))
        return Json::Value();
    return root["font"];
}

void WriteFontToContent(Json::Value& root, const ComposerFormat& format)
{
    root["font"] = GetInputFont(format);
}

void WriteRichContent(const SendTxtPicParam& param, const ComposerFormat& format, Json::Value& root)
{
    // A reference into root: items already in an existing array stay and new ones follow them;
    // anything else is replaced by an empty array.
    Json::Value& content = root["content"];
    if (!content.isArray())
        content = Json::Value(Json::arrayValue);
    // Collects typed text and face characters until a picture or mention forces them out, so "a",
    // a face and "b" go out as one text item.
    std::string buffer;
    bool hasText = false;
    auto onText = [&](const std::string& piece) {
        buffer += piece;
        // Set by typed text only. A message of nothing but faces, pictures or mentions gets no
        // font from here.
        hasText = true;
    };
    auto onObject = [&](const std::string& key) {
        const auto face = param.rEmojiList.find(key);
        if (face != param.rEmojiList.end()) {
            int number = 0;
            if (FaceNumberOf(face->second, number))
                buffer += FaceCharacter(number);
        }
        const auto uri = param.rSuccImageList.find(key);
        const auto image = param.rImageList.find(key);
        // Needs both the uploaded uri and the local path. A picture missing either one adds no
        // item, and the text around it is not split.
        if (uri != param.rSuccImageList.end() && image != param.rImageList.end()) {
            FlushText(buffer, content);
            Json::Value item;
            item["type"] = kContentPicture;
            item["mimetype"] = EndsWith(image->second, L".gif") ? "image/gif" : "image/png";
            item["uri"] = uri->second;
            item["size"] = static_cast<Json::UInt>(GetFileSizeByPath(image->second.c_str()) & 0xFFFFFFFFu);
            content.append(item);
        }
        const auto at = param.rAtUserList.find(key);
        if (at != param.rAtUserList.end()) {
            FlushText(buffer, content);
            Json::Value item;
            item["type"] = kContentAt;
            item["replyMemberName"] = WideToUtf8(at->second.UserName);
            item["replyMemberID"] = static_cast<Json::UInt>(at->second.ID);
            item["replyMemberType"] = static_cast<Json::UInt>(at->second.UserType);
            content.append(item);
        }
    };
    WalkComposerInput(param, onText, onObject);
    FlushText(buffer, content);
    if (hasText)
        WriteFontToContent(root, format);
}

Json::Value MakeFileContent(const std::wstring& fileName, uint64_t size, const std::string& uri)
{
    Json::Value root;
    root["filename"] = WideToUtf8(fileName);
    // Written as a decimal string, which holds the full 64-bit range, unlike the picture size
    // above, a 32-bit number.
    root["size"] = std::to_string(size);
    root["uri"] = uri;
    return root;
}

void GetRichEditAtUsers(const IRichInputObjects& input, std::map<std::string, AtUserInfo>& users)
{
    users.clear();
    for (const InputObject& object : input.GetObjects()) {
        if (object.classId != kAtObjectClassId || !object.valuesReadable)
            continue;
        AtUserInfo info;
        info.UserName = object.displayName;
        // The name is stored without its leading "@", since MakePageAtItem puts one in front again
        // for the page.
        if (!info.UserName.empty() && info.UserName[0] == L'@')
            info.UserName.erase(0, 1);
        info.ID = object.id;
        info.UserType = object.type;
        // Keyed by the position as decimal text; for two objects at one position the later one
        // wins.
        users[std::to_string(object.position)] = info;
    }
}

std::wstring SafeBaseName(const std::wstring& name)
{
    std::wstring clean;
    // The folder part goes first, so "../../x.txt" gives "x.txt" before single characters are
    // looked at.
    for (wchar_t c : FileNameOf(name)) {
        if (!IsLineBreakingChar(c) && c != L':')
            clean += c;
    }
    clean = FitFileName(clean, kMaxFileNameBytes);
    // Tested after the filtering and cutting, since either step can produce these names. "." and
    // ".." mean folders and an empty name means nothing, so "file" stands in.
    if (clean.empty() || clean == L"." || clean == L"..")
        return L"file";
    return clean;
}

std::wstring FitFileName(const std::wstring& name, size_t maxBytes)
{
    // The limit counts UTF-8 bytes, not characters, so a Chinese name reaches it with about a
    // third as many characters.
    if (Utf8Bytes(name) <= maxBytes)
        return name;
    // The stem gives way, a short extension stays.
    const size_t dot = name.rfind(L'.');
    std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
    // An overlong "extension", or one that would leave no room for a stem, is treated as part of
    // the name and cut with it.
    if (Utf8Bytes(extension) > kKeptExtensionBytes || Utf8Bytes(extension) >= maxBytes)
        extension.clear();
    std::wstring stem;
    // The extension's bytes are reserved up front. With a limit of 10, "abcdefghij.txt" starts at
    // 4, takes six more characters and gives "abcdef.txt".
    size_t bytes = Utf8Bytes(extension);
    // Stops within the stem, because stem and extension together exceed the limit. Whole
    // characters are added, so no UTF-8 sequence is split.
    for (wchar_t c : name) {
        bytes += Utf8Bytes(c);
        if (bytes > maxBytes)
            break;
        stem += c;
    }
    return stem + extension;
}

std::string PictureExtension(const std::string& mimetype)
{
    static const std::map<std::string, std::string> kTypes = {
        {"image/png", ".png"}, {"image/gif", ".gif"}, {"image/jpeg", ".jpeg"},
        {"image/jpg", ".jpg"}, {"image/bmp", ".bmp"}, {"image/webp", ".webp"},
    };
    // The type must match exactly. ContentToPageItems shows no picture when the result is empty.
    const auto found = kTypes.find(mimetype);
    return found == kTypes.end() ? std::string() : found->second;
}

std::string MakeFileUrl(const std::wstring& path)
{
    std::wstring local = path;
    for (wchar_t& c : local) {
        if (c == L'\\')
            c = L'/';
    }
    // An absolute path here already starts with the separator "file:///" ends with.
    if (!local.empty() && local[0] == L'/')
        local.erase(0, 1);
    return WideToUtf8(UrlEscapeDbcs(L"file:///" + local));
}

Json::Value MakePageImageItem(const std::string& fileId, const std::wstring& localPath)
{
    int width = 0;
    int height = 0;
    // A picture that cannot be read still gets its item, with a size of 0 by 0.
    if (!ImageSize(localPath, width, height))
        width = height = 0;
    Json::Value item;
    item["type"] = kPagePicture;
    item["fileid"] = fileId;
    item["filename"] = MakeFileUrl(localPath);
    item["width"] = width;
    item["height"] = height;
    return item;
}

Json::Value MakePageAtItem(const std::string& nameUtf8)
{
    Json::Value item;
    item["type"] = kPageAt;
    item["userName"] = "@" + nameUtf8;
    return item;
}

Json::Value MakePageFileItem(const std::string& fileId, const std::wstring& fileName, uint64_t size, bool upload)
{
    Json::Value item;
    item["type"] = kPageFile;
    item["fileid"] = fileId;
    item["filename"] = WideToUtf8(SafeBaseName(fileName));
    item["filesize"] = std::to_string(size);
    // The tips say that the transfer was cancelled, succeeded or was interrupted, each worded for
    // an upload or a download.
    item["closetip"] = upload ? "已取消上传" : "已取消下载";
    item["successtip"] = upload ? "上传成功" : "下载成功";
    item["interrupttip"] = upload ? "上传中断,请重新上传!" : "下载中断，请重新下载!";
    return item;
}

Json::Value ContentToPageItems(const Json::Value& root, bool ownUnconfirmed, const PageItemContext& context,
                               std::map<std::string, MsgImageInfo>& downloads)
{
    const Json::Value& content = JsonMember(root, "content");
    // Null says that this is no content list at all; a list with nothing to show gives an empty
    // array instead.
    if (!content.isArray())
        return Json::Value();
    if (ownUnconfirmed) {
        for (const Json::Value& item : content) {
            // Content built for sending names its pictures by "uri", so one "filename" shows that
            // the list is already in page form and only needs filtering.
            if (!JsonMember(item, "filename").isNull())
                return OwnPageItems(content);
        }
    }
    Json::Value items(Json::arrayValue);
    for (const Json::Value& item : content) {
        if (!item.isObject())
            continue;
        // An item without a type counts as text.
        const int64_t type = MemberInt64(item, "type", kContentText);
        if (type == kContentText) {
            // Emoji hits are positions in UTF-16 units, so the text is cut in that form and each
            // part converted back.
            const std::u16string text = Utf8ToU16(MemberText(item, "text"));
            std::vector<EmojiHit> hits;
            EmojiCodeTable::FindEmojis(text, hits);
            // The first unit not yet written. For "a", an emoji of two units and "b" the hit is at
            // 1: "a" goes out, then the face, then from is 3 and "b" follows. This needs hits in
            // ascending order without overlap.
            size_t from = 0;
            for (const EmojiHit& hit : hits) {
                if (static_cast<size_t>(hit.position) > from)
                    items.append(TextItem(U16ToUtf8(text.substr(from, hit.position - from))));
                Json::Value face;
                face["type"] = kPageFace;
                // The reverse of FaceCharacter: table entry 0 is face 1.
                face["face"] = hit.index + 1;
                items.append(face);
                from = static_cast<size_t>(hit.position + hit.length);
            }
            if (from < text.size())
                items.append(TextItem(U16ToUtf8(text.substr(from))));
        } else if (type == kContentPicture) {
            const std::string extension = PictureExtension(MemberText(item, "mimetype"));
            const std::string uri = MemberText(item, "uri");
            // Skipped before an id is made, so a picture without a known type or address leaves no
            // entry in the downloads either.
            if (extension.empty() || uri.empty())
                continue;
            // Ties the page item to its entry in "downloads" and names the target file. It is new
            // on each call, so converting the same message again gives other ids.
            const std::string fileId = CreateGuidString();
            downloads[fileId] = MsgImageInfo{Utf8ToWide(fileId + extension), uri};
            Json::Value picture = MakePageImageItem(fileId, context.programDir + L"images/loadingImage.gif");
            int width = 250;
            int height = 250;
            // When the picture is already stored, its real size replaces the 250 by 250 default,
            // although the item still shows the loading image. The callback may be unset.
            const std::wstring stored = context.storedFileForUri ? context.storedFileForUri(uri) : std::wstring();
            if (!stored.empty() && QFile::exists(QString::fromStdWString(stored))) {
                if (!ImageSize(stored, width, height))
                    width = height = 250;
            }
            picture["width"] = width;
            picture["height"] = height;
            items.append(picture);
        } else if (type == kContentAt) {
            items.append(MakePageAtItem(MemberText(item, "replyMemberName")));
        }
    }
    return items;
}

bool DecodeVoiceData(const std::string& base64, std::string& amr)
{
    std::string compact;
    compact.reserve(base64.size());
    for (char c : base64) {
        // Base64 may arrive broken into lines, so line ends are removed; any other foreign
        // character fails the check below.
        if (c != '\r' && c != '\n')
            compact += c;
    }
    // Four characters stand for three bytes, so other lengths are refused. The test for empty also
    // keeps the padding loop below from indexing before the start.
    if (compact.empty() || compact.size() % 4 != 0)
        return false;
    size_t padding = 0;
    while (padding < 2 && compact[compact.size() - 1 - padding] == '=')
        ++padding;
    // Covers everything before the padding, so a "=" in the middle is refused too.
    for (size_t i = 0; i < compact.size() - padding; ++i) {
        if (!IsBase64Char(compact[i]))
            return false;
    }
    // Sized before anything is written: the decoder reports its output size.
    const size_t needed = Base64Decode(nullptr, 0, compact.data(), compact.size());
    // Zero means failure. The reported size is taken as one more than the data, hence the "- 1"
    // here and where amr is assigned.
    if (needed == 0 || needed - 1 > kMaxVoiceBytes)
        return false;
    std::vector<unsigned char> buffer(needed, 0);
    const size_t written = Base64Decode(buffer.data(), buffer.size(), compact.data(), compact.size());
    if (written == 0)
        return false;
    amr.assign(reinterpret_cast<const char*>(buffer.data()), written - 1);
    static const char kAmrHeader[] = "#!AMR\n";
    // The sizeof counts the terminator, so 6 characters are compared; shorter data fails. By now
    // amr is filled, so callers must go by the result.
    return amr.compare(0, sizeof kAmrHeader - 1, kAmrHeader) == 0;
}

Json::Value VoiceToPageItems(const Json::Value& root, const PageItemContext& context)
{
    if (JsonMember(root, "data").isNull())
        return Json::Value();
    const std::string data = MemberText(root, "data");
    Json::Value item;
    item["type"] = kPageVoice;
    item["duration"] = static_cast<Json::Int64>(MemberInt64(root, "duration"));
    // Named by the digest of the encoded data, so the same recording maps to the same file and is
    // not converted again while its wav exists.
    const std::wstring name = Utf8ToWide(StringMd5Hex(data));
    const std::wstring wavPath = context.soundCacheDir + name + L".wav";
    const std::wstring amrPath = context.soundCacheDir + name + L".amr";
    if (!QFile::exists(QString::fromStdWString(wavPath))) {
        std::string amr;
        // Decoding comes first in the condition, so data that fails its checks is not written to
        // the cache.
        if (DecodeVoiceData(data, amr) && WriteFileData(false, amrPath.c_str(), amr.size(), amr.data())) {
            const std::string amrNarrow = WideToUtf8(amrPath);
            const std::string wavNarrow = WideToUtf8(wavPath);
            // A converter given in the context takes the place of the built-in one.
            if (context.amrToWav)
                context.amrToWav(amrNarrow.c_str(), wavNarrow.c_str());
            else
                AmrToWav(amrNarrow.c_str(), wavNarrow.c_str());
            // The amr file is only the converter's input; the wav is what stays in the cache.
            QFile::remove(QString::fromStdWString(amrPath));
        }
    }
    std::wstring url = wavPath;
    for (wchar_t& c : url) {
        if (c == L'\\')
            c = L'/';
    }
    item["filename"] = WideToUtf8(url);
    Json::Value items(Json::arrayValue);
    items.append(item);
    return items;
}

Json::Value EventToPageItems(const std::string& content, int sessionType, int senderId, const std::string& senderName)
{
    // A recall or a manager's delete shows its notice in place of the
    // message it names; the event itself, whose sender is the manager for a
    // delete, is never a line of the page.
    Json::Value root;
    if (ParseJsonObject(content, root) && MemberText(root, "event") == "CancelMessage")
        return Json::Value();
    // Content that does not parse as JSON arrives here as well; only a recognised cancel event
    // returns early.
    const std::wstring text = GetEventMsgText(content, sessionType, kMsgTypeEvent, senderId, senderName);
    return NoticeItems(WideToUtf8(text));
}

Json::Value LinkToPageItems(const Json::Value& root, const PageItemContext& context)
{
    Json::Value item;
    item["type"] = kPageLink;
    item["title"] = MemberText(root, "title");
    item["summary"] = MemberText(root, "summary");
    item["linkUrl"] = MemberText(root, "linkUrl");
    // The picture is the program's own link icon; none is taken from the message.
    item["picUrl"] = MakeFileUrl(context.programDir + L"images/urllinkpic.png");
    Json::Value items(Json::arrayValue);
    items.append(item);
    return items;
}

Json::Value UnreadableToPageItems()
{
    return NoticeItems(WideToUtf8(kUnreadableMsgText));
}

Json::Value RedPacketToPageItems()
{
    // Tells the user that a red packet has arrived and is to be viewed on the phone. Nothing of
    // the message itself is needed for this line.
    return NoticeItems("收到红包, 请在手机上查看");
}

Json::Value InputToPageItems(const SendTxtPicParam& param)
{
    Json::Value items(Json::arrayValue);
    // Unlike in WriteRichContent, text is not gathered in a buffer, because here a face is an item
    // of its own and ends the text before it.
    auto onText = [&](const std::string& piece) { items.append(TextItem(piece)); };
    auto onObject = [&](const std::string& key) {
        const auto face = param.rEmojiList.find(key);
        if (face != param.rEmojiList.end()) {
            Json::Value item;
            item["type"] = kPageFace;
            int number = 0;
            // A file name without a dot leaves the item without a number; the item is appended all
            // the same.
            if (FaceNumberOf(face->second, number))
                item["face"] = number;
            items.append(item);
        }
        const auto image = param.rImageList.find(key);
        // No uploaded uri is needed here: the page gets the local file, with the object's key as
        // its id.
        if (image != param.rImageList.end())
            items.append(MakePageImageItem(key, image->second));
        const auto at = param.rAtUserList.find(key);
        if (at != param.rAtUserList.end())
            items.append(MakePageAtItem(WideToUtf8(at->second.UserName)));
    };
    WalkComposerInput(param, onText, onObject);
    return items;
}

} // namespace Zelk
