// The content of a chat message: the JSON forms each message type carries,
// the rich form written from the composer's input, and the items the chat
// page draws from each form. Content comes from peers and the server: every
// reader here tolerates missing or wrongly typed members and never throws.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Zelk {

// One @-mention of the composer.
struct AtUserInfo {
    std::wstring UserName; // display name without the leading "@"
    int ID = 0;
    int UserType = 0;
};

// The composer's input taken apart. Every embedded object occupies one
// character of szText at its position; rObjectList names it by a new key.
struct SendTxtPicParam {
    std::wstring szText;
    std::map<int, std::string> rObjectList;
    std::map<std::string, std::wstring> rEmojiList;     // key -> face picture path
    std::map<std::string, std::wstring> rImageList;     // key -> picture copy path
    std::map<std::string, std::string> rSuccImageList;  // key -> upload identifier
    std::map<std::string, AtUserInfo> rAtUserList;
};

// A received picture still to fetch.
struct MsgImageInfo {
    std::wstring localName; // file name only, no folder
    std::string uri;
};

// The composer's character format.
struct ComposerFormat {
    std::wstring faceName;
    int heightTwips = 0;
    uint32_t color = 0; // red in the low byte
    uint32_t effects = 0;
};
constexpr uint32_t kEffectBold = 1;
constexpr uint32_t kEffectItalic = 2;
constexpr uint32_t kEffectUnderline = 4;

// Content item and page item types.
enum ContentItemType { kContentText = 0, kContentPicture = 1, kContentAt = 2 };
enum PageItemType {
    kPageText = 0,
    kPageFace = 1,
    kPagePicture = 2,
    kPageVoice = 3,
    kPageFile = 4,
    kPageNotice = 5,
    kPageAt = 6,
    kPageLink = 7,
};

// The largest decoded voice recording accepted.
constexpr size_t kMaxVoiceBytes = 304800;

// Where the readers find local files. Folders end with a separator.
struct PageItemContext {
    std::wstring programDir;
    std::wstring soundCacheDir;
    // The local file the message store associates with a picture's uri; empty
    // when none.
    std::function<std::wstring(const std::string& uri)> storedFileForUri;
    // Converts an AMR file into a WAV file; the client's decoder when unset.
    std::function<int(const char* amrPath, const char* wavPath)> amrToWav;
};

// One embedded object of the composer, as the input control reports it.
struct InputObject {
    int position = 0;
    std::string classId; // upper case with braces
    bool valuesReadable = false;
    std::wstring displayName;
    int id = 0;
    int type = 0;
};

// What the content code needs of the composer's embedded objects.
class IRichInputObjects {
public:
    virtual ~IRichInputObjects() = default;
    // In ascending position.
    virtual std::vector<InputObject> GetObjects() const = 0;
};

extern const char* const kAtObjectClassId;

// Compact JSON: one line, keys in ascending order, a newline at the end.
std::string WriteCompactJson(const Json::Value& value);

Json::Value GetInputFont(const ComposerFormat& format);
Json::Value GetDefaultFont();
// A copy of root["font"]; null when absent.
Json::Value GetContentFont(const Json::Value& root);
void WriteFontToContent(Json::Value& root, const ComposerFormat& format);
// Appends the composed message's items to root["content"]; sets root["font"]
// when the message has text (faces alone are no text).
void WriteRichContent(const SendTxtPicParam& param, const ComposerFormat& format, Json::Value& root);
Json::Value MakeFileContent(const std::wstring& fileName, uint64_t size, const std::string& uri);

// The @-mentions of the input, keyed by the decimal text of their position.
void GetRichEditAtUsers(const IRichInputObjects& input, std::map<std::string, AtUserInfo>& users);

// A file name from content reduced to its last component: no separator, no
// control character, line separator or bidirectional override, at most 255
// UTF-8 bytes (a long stem is cut, a short extension kept), never "." or ".."
// and never empty.
std::wstring SafeBaseName(const std::wstring& name);
// name cut to at most maxBytes UTF-8 bytes: the stem is cut, an extension of
// up to 32 bytes kept.
std::wstring FitFileName(const std::wstring& name, size_t maxBytes);
// The local extension of a picture's mimetype (".png"); empty for any type
// outside the known image types.
std::string PictureExtension(const std::string& mimetype);
// "file:///" URL of a local path, double-byte characters escaped, as UTF-8.
std::string MakeFileUrl(const std::wstring& path);

// Page item makers.
Json::Value MakePageImageItem(const std::string& fileId, const std::wstring& localPath);
Json::Value MakePageAtItem(const std::string& nameUtf8);
Json::Value MakePageFileItem(const std::string& fileId, const std::wstring& fileName, uint64_t size, bool upload);

// Readers: an array of page items, or null when there is nothing to show.
// ownUnconfirmed: the user's own message not yet confirmed by the server,
// whose stored content may already consist of page items.
Json::Value ContentToPageItems(const Json::Value& root, bool ownUnconfirmed, const PageItemContext& context,
                               std::map<std::string, MsgImageInfo>& downloads);
Json::Value VoiceToPageItems(const Json::Value& root, const PageItemContext& context);
Json::Value EventToPageItems(const std::string& content, int sessionType, int senderId,
                             const std::string& senderName);
Json::Value LinkToPageItems(const Json::Value& root, const PageItemContext& context);
Json::Value RedPacketToPageItems();
// One notice in the place of a message whose content cannot be read.
Json::Value UnreadableToPageItems();
Json::Value InputToPageItems(const SendTxtPicParam& param);

// The decoded recording of a voice text, or false when the text is not
// standard Base64 of an AMR file within kMaxVoiceBytes.
bool DecodeVoiceData(const std::string& base64, std::string& amr);

} // namespace Zelk
