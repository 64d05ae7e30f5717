// The texts and paths the chat window derives from file names: the short
// names its refusal tips show, the temporary name a download is written
// under, where a received file may land, the download notices of a file
// message and the line the server announces a message with. No state, no
// window; any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Zelk {

// The last path component ('/' or '\' separated).
std::wstring FileNameOfPath(const std::wstring& path);
// The extension of a file name or path with its dot, from the name's last
// '.'; empty without one.
std::wstring ExtensionOfPath(const std::wstring& path);

// A file name as the tip about a file already being sent shows it: names of
// more than 24 characters become their first 24 characters, "..." and the
// extension.
std::wstring SendingTipName(const std::wstring& path);
// A file name as the tip about an empty file shows it: the name without any
// occurrence of its extension, cut to 18 characters and "..." when longer,
// then the extension.
std::wstring EmptyFileTipName(const std::wstring& path);

// The temporary path a download to destination is written under:
// destination + ".tmp", then "(k)" appended for k = 1, 2, ... while exists
// says the path is taken (".tmp", ".tmp(1)", ".tmp(1)(2)").
std::wstring DownloadTempPath(const std::wstring& destination, const std::function<bool(const std::wstring&)>& exists);
// The file a finished download becomes: its temporary path up to the last
// ".tmp".
std::wstring DownloadFinalPath(const std::wstring& tempPath);
// The path a download may be saved to: its file name cut (stem first) so that
// the temporary name DownloadTempPath makes of it still fits the file system.
std::wstring DownloadDestination(const std::wstring& path);
// folder (ending with a separator) joined with the received name reduced to a
// safe base name that leaves room for the temporary suffix; empty when the
// result would not lie directly in folder.
std::wstring ReceivedFilePath(const std::wstring& folder, const std::wstring& receivedName);

// The content of the event that tells a file's sender that it was downloaded
// (compact JSON; the size as decimal text).
std::string BuildFileDownloadedEvent(int64_t serverMsgId, const std::string& name, int64_t size);
// The line the event shows: for the downloader (own) or for the sender, the
// size in KB up to one MB and in MB above.
std::wstring DownloadNoticeText(bool own, const std::wstring& name, int64_t size);

// The text the server announces an outgoing message with: the sender, for
// groups and discussions the group in brackets, then by message type what
// was sent (3 file, 4 rich content: its pictures or its texts).
std::string OutgoingNotifyText(const std::string& ownName, int sessionType, const std::string& groupName,
                               int msgType, const Json::Value& content);

} // namespace Zelk
