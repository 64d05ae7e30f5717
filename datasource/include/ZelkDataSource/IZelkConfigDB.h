// The user's settings in "Config.db": typed key/values, hot keys, chat font,
// folders, sounds and the quick-reply and automatic-reply lists. Texts are UTF-8.
#pragma once

#include <ZelkDataSource/IZelkStoreFile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn {

// One entry of either reply list. The quick-reply and automatic-reply calls share this record, so
// a change to it affects both lists.
struct ReplyMessage {
    // The number by which the Get, Select, Edit and Delete calls below address an entry.
    int32_t key_index = 0;
    std::string msg_value;
    bool selected = false;
};

using ReplyMessageList = std::vector<ReplyMessage>;

class IZelkConfigDB : public IZelkStoreFile {
public:
    virtual ~IZelkConfigDB() = default;

    virtual bool OpenDB(const char* path) = 0;
    virtual bool CloseDB() = 0;
    virtual bool SetIntValue(const char* key, int value) = 0;
    // The returned number alone cannot tell a stored 0 from a missing key, so callers need found
    // as well; the bool and string getters follow the same pattern.
    virtual int GetIntValue(const char* key, bool& found) = 0;
    virtual bool SetBoolValue(const char* key, bool value) = 0;
    virtual bool GetBoolValue(const char* key, bool& found) = 0;
    virtual bool SetStringValue(const char* key, const char* value) = 0;
    virtual std::string GetStringValue(const char* key, bool& found) = 0;

    // Key codes are virtual-key codes; modifiers 1 Shift, 2 Ctrl, 4 Alt, 8 extended.
    virtual bool SetShowMainWndHotKey(uint16_t keyCode, uint16_t modifiers) = 0;
    // The modifiers are bits that add up: Ctrl+Alt+A is keyCode 0x41 with modifiers 2 + 4 = 6.
    // They match the HOTKEYF_ flags of the Windows hot-key control, not the MOD_ flags of
    // RegisterHotKey, where Alt is 1 and Shift is 4, so they must be translated before
    // registering.
    virtual bool SetScreenShotsHotKey(uint16_t keyCode, uint16_t modifiers) = 0;
    virtual bool SetGetMsgHotKey(uint16_t keyCode, uint16_t modifiers) = 0;
    virtual bool GetShowMainWndHotKey(uint16_t& keyCode, uint16_t& modifiers) = 0;
    virtual bool GetScreenShotsHotKey(uint16_t& keyCode, uint16_t& modifiers) = 0;
    virtual bool GetGetMsgHotKey(uint16_t& keyCode, uint16_t& modifiers) = 0;

    virtual std::string GetUserDataFilePath() = 0;
    virtual std::string GetReceiveFilePath() = 0;
    // Of the folders here only this one has a setter; the user data and cache paths can only be
    // read through this interface.
    virtual bool SetReceiveFilePath(const char* path) = 0;
    virtual std::string GetCacheFilePath() = 0;
    virtual bool SetFontName(const char* name) = 0;
    // Unlike SetFontName, this and the other font setters return nothing, so a caller cannot learn
    // from them that a write failed.
    virtual void SetFontSize(int size) = 0;
    virtual void SetFontColor(long color) = 0;
    virtual void SetFontBold(bool bold) = 0;
    virtual void SetFontItalic(bool italic) = 0;
    virtual void SetFontUnderLine(bool underline) = 0;
    virtual std::string GetFontName() = 0;
    virtual int GetFontSize() = 0;
    virtual long GetFontColor() = 0;
    virtual bool GetFontBold() = 0;
    virtual bool GetFontItalic() = 0;
    virtual bool GetFontUnderLine() = 0;
    virtual std::string GetLoginVoicePath() = 0;
    virtual std::string GetSystemVoicePath() = 0;
    virtual std::string GetOnlineVoicePath() = 0;

    virtual bool AddFasterReplyMessage(const ReplyMessage& reply) = 0;
    virtual std::string GetFasterReplyMessage(int keyIndex) = 0;
    virtual std::string GetSelectedFasterReplyMessage(bool enabled) = 0;
    virtual bool GetFasterReplyMessageList(ReplyMessageList& replies) = 0;
    virtual bool DeleteFasterReplyMessage(int keyIndex) = 0;
    // Passing false for select takes the mark off again, so one call serves both directions.
    virtual bool SelectFasterReplyMessage(int keyIndex, bool select) = 0;
    virtual bool EditFasterReplyMessage(int keyIndex, const char* text) = 0;
    virtual int GetFasterReplyMessageCount() = 0;
    // From here the calls mirror the quick-reply ones for the second list; an index read from one
    // list must go back to that list's own calls.
    virtual bool AddAutoReplyMessage(const ReplyMessage& reply) = 0;
    virtual std::string GetSelectedAutoReplyMessage(bool enabled) = 0;
    virtual std::string GetAutoReplyMessage(int keyIndex) = 0;
    virtual bool GetAutoReplyMessageList(ReplyMessageList& replies) = 0;
    virtual bool DeleteAutoReplyMessage(int keyIndex) = 0;
    virtual bool SelectAutoReplyMessage(int keyIndex, bool select) = 0;
    virtual bool EditAutoReplyMessage(int keyIndex, const char* text) = 0;
    virtual int GetAutoReplyMessageCount() = 0;

    virtual bool GetEnterCtrl() = 0;
};

} // namespace Quarn
