/*
 * Turns the content of the rich edit into a chat message when the send button is clicked. The
 * input is trimmed and checked, then its faces, pictures and mentions are gathered in a
 * SendTxtPicParam, where each text index leads to a generated key. Without pictures the finished
 * content goes straight to the sender; with pictures the message is put on the chat page first and
 * handed over together with its page record. Two ways of counting meet here, input positions and
 * indexes into the text, so object positions are converted before use. A refused input is not
 * emptied.
 */
#include "main/session_frame/send/MsgSessionSend.h"

#include "common/FileDigest.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "main/SessionSharedImage.h"
#include "main/session_frame/page/ChatPageRecords.h"
#include "main/summaries/SessionShared.h"
#include "main/summaries/SessionSharedIcon.h"
#include "main/session_label/SessionKey.h"
#include "ZelkUIRoster.h"

#include <duilib/UICommonControls.h>

#include <win/Shell.h>

#include <glog/logging.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Zelk {

const wchar_t kSendTipPeerLeft[] = L"用户已离职，不能发送消息";
// The 3000 here and the 5 in the picture tip are written out by hand, so they have to change
// together with kMaxSendChars and kMaxSendPictures.
const wchar_t kSendTipTooLong[] = L"消息内容超过最大长度限制（3000字符），请分条发送";
const wchar_t kSendTipBlank[] = L"不允许发送空白消息";
const wchar_t kSendTipTooManyPictures[] = L"每次最多允许发送5张图片";

namespace {


// The input box counts in UTF-16 units (its object positions are such
// units); the texts here hold one wide character per code point.
long IndexToPosition(const std::wstring& text, size_t index)
{
    // For an emoji above U+FFFF followed by "a", index 1 gives position 2 and index 2 gives
    // position 3. An index past the end gives the end position.
    long position = 0;
    for (size_t i = 0; i < index && i < text.size(); ++i)
        position += static_cast<uint32_t>(text[i]) > 0xFFFF ? 2 : 1;
    return position;
}

size_t PositionToIndex(const std::wstring& text, long position)
{
    // The inverse of IndexToPosition. A position inside a surrogate pair gives the index after
    // that character: with such an emoji first, positions 1 and 2 both give index 1.
    long at = 0;
    size_t i = 0;
    while (i < text.size() && at < position)
        at += static_cast<uint32_t>(text[i++]) > 0xFFFF ? 2 : 1;
    return i;
}

bool IsComposerObject(const std::wstring& classId)
{
    return classId == DuiLib::kClsidFaceObject || classId == DuiLib::kClsidGifObject ||
           classId == DuiLib::kClsidImageObject || classId == DuiLib::kClsidAtObject;
}

// What counts as white space when the input is plain text.
bool IsBlankChar(wchar_t c)
{
    switch (c) {
    case L' ':
    case L'\t':
    case L'\n':
    case L'\v':
    case L'\f':
    case L'\r':
    // The no-break space and the full-width space of Chinese text. Plain input made of nothing but
    // these is trimmed to empty and refused as blank.
    case 0x00A0:
    case 0x3000:
        return true;
    default:
        return false;
    }
}

// Around objects only blanks and paragraph breaks go.
bool IsTrimmedAroundObjects(wchar_t c) { return c == L' ' || c == L'\r'; }

// Removes [from, to) (text indexes) from the input.
void RemoveRange(DuiLib::CRichEditUI* input, const std::wstring& text, size_t from, size_t to)
{
    // Leaving early keeps the user's caret and selection where they are when there is nothing to
    // remove.
    if (from >= to)
        return;
    input->SetSel(IndexToPosition(text, from), IndexToPosition(text, to));
    input->ReplaceSel(std::wstring());
}

std::string StyledJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "\t";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// The objects of the map as (text index -> value).
template <class Map>
Map ToTextIndexes(const Map& byPosition, const std::wstring& text)
{
    // Only the keys change: an object at position 2, behind one emoji above U+FFFF, gets key 1.
    // The text must be the one the positions were taken from.
    Map byIndex;
    for (const auto& entry : byPosition)
        byIndex[static_cast<long>(PositionToIndex(text, entry.first))] = entry.second;
    return byIndex;
}

} // namespace

// ---- host defaults --------------------------------------------------------------------------

bool IMsgSendHost::GetOwnPerson(std::string& name, int& departmentId)
{
    Quarn::PersonInfo person;
    // On a failed lookup both outputs stay as they came in, so the caller has to set its own
    // fallback, as MakeOwnPageRecord does.
    if (!ZelkRoster::GetInstance()->GetPerson(OwnUserId(), person))
        return false;
    name = person.name;
    departmentId = person.department_id;
    return true;
}

std::string IMsgSendHost::DepartmentName(int departmentId)
{
    std::wstring name;
    if (!ZelkRoster::GetInstance()->GetDepartmentName(departmentId, name))
        return std::string();
    return WideToUtf8(name);
}

// Empty is an answer of its own: OnBnClickedSend then calls the GetRichEditImages overload that
// looks up the folder itself.
std::wstring IMsgSendHost::ImageCacheFolder() { return std::wstring(); }

std::wstring IMsgSendHost::UserHeadIconPath(int userId)
{
    return GetSessionIcon(kSessionP2P, userId, false);
}

std::wstring IMsgSendHost::ProgramDir() { return GetExeDir(true); }

int64_t IMsgSendHost::Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The offset is added to the local clock, in seconds: offset -30 at local time 1000 gives 970.
int64_t IMsgSendHost::ServerNow() { return GetServerTimeOffset() + static_cast<int64_t>(std::time(nullptr)); }

std::vector<InputObject> RichEditInputObjects::GetObjects() const
{
    std::vector<InputObject> objects;
    if (!m_input)
        return objects;
    // Positions become text indexes here, so users of these objects must not convert them a second
    // time.
    const std::wstring text = m_input->GetTextEx();
    DuiLib::RichEditObjectInfo info;
    for (int i = 0; m_input->GetObject(i, info); ++i) {
        if (!info.object)
            continue;
        InputObject object;
        object.position = static_cast<int>(PositionToIndex(text, info.cp));
        object.classId = WideToUtf8(info.object->GetClassId());
        if (const auto* at = dynamic_cast<const DuiLib::CAtObject*>(info.object.get())) {
            object.valuesReadable = true;
            object.displayName = at->GetText();
            object.id = at->GetFirst();
            object.type = at->GetSecond();
        }
        objects.push_back(object);
    }
    return objects;
}

// ---- the input ------------------------------------------------------------------------------

void CMsgSessionSend::GetOleRange(long& last, long& first) const
{
    // -1 means that nothing was found, and TrimInput tests for it. Lowest and highest are both
    // compared for, so the objects need not come in text order. Mind the parameters: last stands
    // before first.
    last = first = -1;
    DuiLib::CRichEditUI* input = m_host.SendInput();
    if (!input)
        return;
    DuiLib::RichEditObjectInfo info;
    for (int i = 0; input->GetObject(i, info); ++i) {
        // An input that holds just objects of other kinds is therefore trimmed as plain text.
        if (!info.object || !IsComposerObject(info.object->GetClassId()))
            continue;
        if (first < 0 || info.cp < first)
            first = info.cp;
        last = std::max(last, info.cp);
    }
}

void CMsgSessionSend::TrimInput()
{
    DuiLib::CRichEditUI* input = m_host.SendInput();
    if (!input)
        return;
    const std::wstring text = input->GetTextEx();
    long lastPosition = -1;
    long firstPosition = -1;
    GetOleRange(lastPosition, firstPosition);

    // For "  hi " begin is 2 and end is 4, so [4, 5) goes first and then [0, 2). In an all-blank
    // input begin runs up to end, the tail range is empty and the head range clears everything.
    if (firstPosition < 0) {
        size_t begin = 0;
        size_t end = text.size();
        while (begin < end && IsBlankChar(text[begin]))
            ++begin;
        while (end > begin && IsBlankChar(text[end - 1]))
            --end;
        RemoveRange(input, text, end, text.size());
        RemoveRange(input, text, 0, begin);
        return;
    }

    // An object takes one character of the text, so the tail starts at last + 1. A paragraph
    // break, a face and two blanks give first = last = 1: [2, 4) is removed, then [0, 1).
    const size_t first = PositionToIndex(text, firstPosition);
    const size_t last = PositionToIndex(text, lastPosition);
    // The tail first, so the head's positions still hold. A single object
    // at the very start keeps its tail as it is.
    if (lastPosition != 0) {
        size_t end = text.size();
        while (end > last + 1 && IsTrimmedAroundObjects(text[end - 1]))
            --end;
        RemoveRange(input, text, end, text.size());
    }
    size_t begin = 0;
    while (begin < first && IsTrimmedAroundObjects(text[begin]))
        ++begin;
    RemoveRange(input, text, 0, begin);
}

void CMsgSessionSend::EmptyInput()
{
    if (DuiLib::CRichEditUI* input = m_host.SendInput())
        input->SetText(std::wstring());
}

// ---- page record fields ---------------------------------------------------------------------

Json::Value CMsgSessionSend::MakePageMsgInfo(const std::string& msgId, int64_t sendTime, bool own, bool top,
                                             double index, bool sending, bool done) const
{
    char indexText[64];
    std::snprintf(indexText, sizeof indexText, "%f", index);
    Json::Value info(Json::objectValue);
    info["align"] = own ? "right" : "left";
    info["valign"] = top ? "top" : "bottom";
    info["msgid"] = msgId;
    info["sendtime"] = std::to_string(static_cast<uint64_t>(NormalizeTime64(sendTime)));
    info["msgidx"] = indexText;
    // done overrides sending, so 1 is written just for a message that is still on its way.
    info["status"] = sending && !done ? 1 : 0;
    return info;
}

Json::Value CMsgSessionSend::MakePageUserInfo(int userId, const std::string& name, const std::string& department,
                                              const std::string& deviceMarker) const
{
    std::string icon;
    // The third character decides, hence the length check: "AA1" gives the computer and "AA2" the
    // phone. A shorter or different marker falls through to the user's head picture.
    if (deviceMarker.size() >= 3 && (deviceMarker[2] == '1' || deviceMarker[2] == '2')) {
        const wchar_t* picture = deviceMarker[2] == '1' ? L"Res/share/image/personal_computer.png"
                                                        : L"Res/share/image/personal_phone.png";
        // The relative path is appended without a separator of its own, so an override of
        // ProgramDir has to end with one.
        icon = MakeFileUrl(m_host.ProgramDir() + picture);
    } else {
        const std::wstring path = m_host.UserHeadIconPath(userId);
        // The digest becomes part of the URL, so a picture replaced under the same path gets a new
        // URL and a cached older one is not shown. Without a digest a fresh GUID takes its place.
        std::string version = FileMd5Hex(path.c_str());
        if (version.empty())
            version = CreateGuidString();
        icon = MakeFileUrl(path + L"?" + Utf8ToWide(version));
    }
    Json::Value user(Json::objectValue);
    user["icon"] = icon;
    user["username"] = m_host.IsMyDevice() ? std::string() : name;
    user["department"] = department;
    user["userid"] = std::to_string(userId);
    return user;
}

Json::Value CMsgSessionSend::MakeOwnPageRecord(const std::string& msgId, bool top, bool sending, bool done,
                                               bool withDepartment)
{
    Json::Value info = MakePageMsgInfo(msgId, m_host.Now(), true, top, -1.0, sending, done);
    if (m_sender.AsksReceipts()) {
        info["needreport"] = true;
        // A one-to-one session has a single reader, so the label says "unread"; other session
        // types get "view details".
        info["reporttitle"] = m_host.SessionType() == kSessionP2P ? "未读" : "查看详情";
    }
    std::string ownName;
    int ownDepartment = 0;
    // A failed lookup does not stop the record. Both values are reset because an override may have
    // written to them before it failed.
    if (!m_host.GetOwnPerson(ownName, ownDepartment)) {
        ownName.clear();
        ownDepartment = 0;
    }
    const std::string department = withDepartment ? m_host.DepartmentName(ownDepartment) : std::string();
    Json::Value record(Json::objectValue);
    record["msginfo"] = info;
    record["userinfo"] = MakePageUserInfo(m_host.OwnUserId(), ownName, department, m_sender.OwnDeviceMarker());
    return record;
}

// ---- the send button ------------------------------------------------------------------------

void CMsgSessionSend::OnBnClickedSend()
{
    DuiLib::CRichEditUI* input = m_host.SendInput();
    if (!input)
        return;
    if (m_host.IsPeerLeft()) {
        m_host.ShowBubbleTip(kSendTipPeerLeft, true);
        return;
    }
    // Trimming edits the input itself, so text and object positions are read after it; a text read
    // earlier would be off by the removed head. A later refusal leaves the input trimmed.
    TrimInput();

    std::wstring text = input->GetTextEx();
    // This counts characters, not UTF-16 units, so an emoji above U+FFFF is one, and exactly 3000
    // still pass. The check stands before the pictures are copied, so a refusal here leaves no
    // copies behind.
    if (text.size() > static_cast<size_t>(kMaxSendChars)) {
        m_host.ShowBubbleTip(kSendTipTooLong, true);
        return;
    }

    DuiLib::OleObjectMap faces;
    DuiLib::GetRichEditFaces(input, faces);
    DuiLib::OleObjectMap images;
    const std::wstring folder = m_host.ImageCacheFolder();
    if (folder.empty())
        DuiLib::GetRichEditImages(input, images, true);
    else
        DuiLib::GetRichEditImages(input, images, true, folder);
    // The indexes are worked out on the text as read. The replacement of \v by \n below swaps one
    // character for one, so they still hold afterwards.
    faces = ToTextIndexes(faces, text);
    images = ToTextIndexes(images, text);
    std::replace(text.begin(), text.end(), L'\v', L'\n');

    if (text.empty() && faces.empty() && images.empty()) {
        m_host.ShowBubbleTip(kSendTipBlank, true);
        return;
    }
    if (images.size() > static_cast<size_t>(kMaxSendPictures)) {
        // The copies made for sending are of no use to a refused input.
        for (const auto& image : images)
            win::DeleteFile(image.second);
        m_host.ShowBubbleTip(kSendTipTooManyPictures, true);
        return;
    }

    std::map<std::string, AtUserInfo> atUsers;
    // RichEditInputObjects already reports text indexes, so mentions skip ToTextIndexes. Their map
    // keys are numbers in text form and are parsed below.
    GetRichEditAtUsers(RichEditInputObjects(input), atUsers);

    // An object is entered twice under one fresh key: a face at index 3 gives rObjectList[3] = key
    // and rEmojiList[key] = its tag. The index finds the key, and the key finds the value.
    SendTxtPicParam param;
    param.szText = text;
    for (const auto& image : images) {
        const std::string key = CreateGuidString();
        param.rImageList[key] = image.second;
        param.rObjectList[static_cast<int>(image.first)] = key;
    }
    for (const auto& face : faces) {
        const std::string key = CreateGuidString();
        param.rEmojiList[key] = face.second;
        param.rObjectList[static_cast<int>(face.first)] = key;
    }
    for (const auto& at : atUsers) {
        const std::string key = CreateGuidString();
        param.rAtUserList[key] = at.second;
        param.rObjectList[static_cast<int>(std::strtol(at.first.c_str(), nullptr, 10))] = key;
    }

    if (param.rImageList.empty())
        SendWithoutPictures(param, atUsers);
    else
        SendWithPictures(param);
}

void CMsgSessionSend::SendWithoutPictures(const SendTxtPicParam& param,
                                          const std::map<std::string, AtUserInfo>& atUsers)
{
    const ComposerFormat format = m_host.InputFormat();
    Json::Value root(Json::objectValue);
    WriteRichContent(param, format, root);
    root["font"] = GetInputFont(format);
    const std::string content = WriteCompactJson(root);
    m_sender.SendText(ChatSender::kRichContent, content, true, ToAtMembers(atUsers));
    // The content was built from copies of the text and the object values, so clearing the input
    // takes nothing from the message.
    EmptyInput();
}

void CMsgSessionSend::SendWithPictures(const SendTxtPicParam& param)
{
    // The same id goes into the page record and the sender's key, so the message shown and the
    // message sent can be matched.
    const std::string msgId = CreateGuidString();
    Json::Value record = MakeOwnPageRecord(msgId, false, true, false, true);
    record["font"] = GetInputFont(m_host.InputFormat());
    record["content"] = InputToPageItems(param);
    record["UserData"]["showtime"] = false;
    record["UserData"]["withdraw"] = true;

    Json::Value records(Json::arrayValue);
    records.append(record);
    // The page gets an array even for one record, while the sender below gets the bare record.
    const std::string recordsText = StyledJson(records);
    IChatPage* page = m_host.ChatPage();
    ChatPageRecords* model = m_host.PageRecords();
    // Without a page the message is still handed to the sender; it is just not shown here.
    if (page && page->Exists()) {
        if (page->IsLoaded()) {
            page->SetChatInfo(StyledJson(model ? model->GenerateSessionInfo() : Json::Value(Json::objectValue)));
            page->InsertMsgs(recordsText, false);
        } else {
            // Records carry message text: the log gets their size only. A
            // page still loading is no error: the records wait for it.
            LOG(INFO) << "==>OnBnClickedSend AddJsonMsg Fail!: " << "[Json.length=" << recordsText.size() << "]"
                       << "[bIsFromHis=" << 0 << "]";
            if (model)
                model->CachePageInsert(recordsText, false);
        }
    }

    // Until its pictures are up the stored content is the page's record.
    m_sender.SendWithPictures(m_sender.NewKey(msgId), param, StyledJson(record));
    EmptyInput();
}

} // namespace Zelk
