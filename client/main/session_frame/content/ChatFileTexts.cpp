/*
 * Turns file names and message contents into the short texts and paths a chat shows or saves
 * under. The two tip functions build on the splitting of a path into name and extension. For a
 * download, ReceivedFilePath reduces the received name and passes it through DownloadDestination,
 * which leaves room for the suffix DownloadTempPath adds; DownloadFinalPath takes that suffix off
 * again. The rest puts together event, notice and announcement texts. Nothing is kept between
 * calls.
 */
#include "main/session_frame/content/ChatFileTexts.h"

#include "common/OutsideJson.h"
#include "common/PeerText.h"
#include "common/StringHelper.h"
#include "main/session_frame/content/MsgContent.h"
#include "main/session_label/SessionKey.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdio>

namespace Zelk {

namespace {

constexpr size_t kSendingTipChars = 24;
constexpr size_t kEmptyTipChars = 18;
constexpr int kFileMsgType = 3;
constexpr int kRichMsgType = 4;
// A download's temporary name adds ".tmp" and up to three "(k)" to its
// file's.
constexpr size_t kTempSuffixRoom = 16;

} // namespace

// A path that ends in a separator gives an empty name, which the callers must expect.
std::wstring FileNameOfPath(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring ExtensionOfPath(const std::wstring& path)
{
    // The folder part is cut off first, so a dot in a folder name is not taken for an extension:
    // "a.b/readme" has none. A name such as ".profile" is all extension.
    const std::wstring name = FileNameOfPath(path);
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

std::wstring SendingTipName(const std::wstring& path)
{
    const std::wstring name = FileNameOfPath(path);
    if (name.size() <= kSendingTipChars)
        return name;
    // The limit counts the whole name, so the kept part can hold some of the extension: a
    // 25-character name ending in ".docx" becomes its first 24 characters, "..." and ".docx", 32
    // in all.
    return name.substr(0, kSendingTipChars) + L"..." + ExtensionOfPath(name);
}

std::wstring EmptyFileTipName(const std::wstring& path)
{
    std::wstring name = FileNameOfPath(path);
    const std::wstring extension = ExtensionOfPath(name);
    // This guard keeps the loop finite: an empty extension would be found at every position and
    // erasing it would change nothing. With "a.txt.txt" both ".txt" go, leaving "a", and the tip
    // reads "a.txt".
    if (!extension.empty()) {
        for (size_t at = name.find(extension); at != std::wstring::npos; at = name.find(extension, at))
            name.erase(at, extension.size());
    }
    // The limit applies to the name without its extension, which is added afterwards in full.
    if (name.size() > kEmptyTipChars)
        name = name.substr(0, kEmptyTipChars) + L"...";
    return name + extension;
}

std::wstring DownloadTempPath(const std::wstring& destination, const std::function<bool(const std::wstring&)>& exists)
{
    std::wstring temp = destination + L".tmp";
    // Without an exists function nothing is probed and the plain ".tmp" name is returned.
    for (int k = 1; exists && exists(temp); ++k)
        temp += L"(" + std::to_wstring(k) + L")";
    return temp;
}

std::wstring DownloadFinalPath(const std::wstring& tempPath)
{
    // Searching from the end keeps a ".tmp" that belongs to the file itself: "a.tmp.tmp(1)"
    // becomes "a.tmp". A path without the suffix comes back unchanged.
    const size_t tmp = tempPath.rfind(L".tmp");
    return tmp == std::wstring::npos ? tempPath : tempPath.substr(0, tmp);
}

std::wstring DownloadDestination(const std::wstring& path)
{
    // Only '/' separates here, unlike in FileNameOfPath, so a backslash counts as part of the
    // name.
    const size_t slash = path.find_last_of(L'/');
    const size_t at = slash == std::wstring::npos ? 0 : slash + 1;
    const std::wstring name = path.substr(at);
    if (name.empty())
        return path;
    // The reserve of 16 covers ".tmp" and three one-digit "(k)", 4 + 3 * 3 = 13, so the temporary
    // name stays within the limit as well.
    return path.substr(0, at) + FitFileName(name, kMaxFileNameBytes - kTempSuffixRoom);
}

std::wstring ReceivedFilePath(const std::wstring& folder, const std::wstring& receivedName)
{
    if (folder.empty())
        return std::wstring();
    std::wstring base = folder;
    if (base.back() != L'/')
        base.push_back(L'/');
    const std::wstring path = DownloadDestination(base + SafeBaseName(receivedName));
    // The joined path must still name an entry of the folder itself.
    const QFileInfo joined(QString::fromStdWString(path));
    // Both sides are made absolute and cleaned before they are compared, so "." parts, ".." parts
    // and doubled slashes make no difference. An empty result means the name must not be used.
    const QString parent = QDir::cleanPath(QDir(QString::fromStdWString(base)).absolutePath());
    if (joined.fileName().isEmpty() || QDir::cleanPath(joined.absolutePath()) != parent)
        return std::wstring();
    return path;
}

std::string BuildFileDownloadedEvent(int64_t serverMsgId, const std::string& name, int64_t size)
{
    Json::Value event;
    event["event"] = "MessageFileDownloaded";
    event["data"]["msgID"] = static_cast<Json::Int64>(serverMsgId);
    event["data"]["name"] = name;
    event["data"]["size"] = std::to_string(size);
    return WriteCompactJson(event);
}

std::wstring DownloadNoticeText(bool own, const std::wstring& name, int64_t size)
{
    const double kilobytes = static_cast<double>(size) / 1024.0;
    const double megabytes = kilobytes / 1024.0;
    char amount[64];
    // Exactly one megabyte still counts as KB: 1048576 bytes give "(1024.00 KB)", while 1572864
    // give "(1.50 MB)".
    if (megabytes > 1)
        std::snprintf(amount, sizeof amount, "(%.02f MB)", megabytes);
    else
        std::snprintf(amount, sizeof amount, "(%.02f KB)", kilobytes);
    return (own ? L"您已成功下载文件 " : L"对方已成功接收您发送的文件 ") + name + Utf8ToWide(amount);
}

std::string OutgoingNotifyText(const std::string& ownName, int sessionType, const std::string& groupName,
                               int msgType, const Json::Value& content)
{
    std::string text = ownName;
    if (sessionType == kSessionGroup || sessionType == kSessionDiscuss)
        text += "[" + groupName + "]";
    if (msgType == kFileMsgType)
        return text + "发来一份文件";
    // Types other than file and rich content are announced with the sender and group alone.
    if (msgType != kRichMsgType)
        return text;
    bool picture = false;
    bool hasText = false;
    std::string texts;
    const Json::Value& items = JsonMember(content, "content");
    // Content that is not an array skips the loop, and the line then ends after the colon. Text
    // items are joined without a separator: "Ann" sending "hi" to "Team" gives "Ann[Team]:hi".
    for (Json::ArrayIndex i = 0; items.isArray() && i < items.size(); ++i) {
        const Json::Value& item = JsonElement(items, i);
        // An item without a usable type gets -1 and counts as neither picture nor text.
        const int64_t type = MemberInt64(item, "type", -1);
        if (type == 1) {
            picture = true;
        } else if (type == 0) {
            hasText = true;
            texts += MemberText(item, "text");
        }
    }
    // One picture is enough to leave the texts out. The line then says only whether text came with
    // it.
    if (picture)
        return text + (hasText ? "发来一段图文消息" : "发来一张图片");
    return text + ":" + texts;
}

} // namespace Zelk
