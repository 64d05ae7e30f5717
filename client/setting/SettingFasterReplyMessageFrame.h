// The quick-reply list the chat window offers as a menu: at most 15 entries,
// edited in place through a numbered drop-down and one text box. The text
// being edited is stored when another entry is chosen or the window is
// closed with its close button; everything else is stored at once.
#pragma once

#include <duilib/UIlib.h>

#include <ZelkDataSource/IZelkConfigDB.h>

#include <string>

namespace DuiLib {

class CSettingFasterReplyMessageFrame : public WindowImplBase {
public:
    static constexpr int kMaxReplies = 15;

    // A null store is looked up in the data-source library at initialisation.
    explicit CSettingFasterReplyMessageFrame(Quarn::IZelkConfigDB* config = nullptr);

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"SettingFasterReplyMessageFrame"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"setting/xml/setting_faster_reply_frame.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }

private:
    void LoadQuickReplyList();
    void AddQuickReplyItem(int number, int keyIndex, bool selected);
    void AddQuickReplyEntry();
    void DeleteQuickReplyEntry();
    void OnEntryChosen();
    void OnClose();
    bool SaveQuickReply(int keyIndex, const std::wstring& text, bool selected);
    std::wstring BoxText() const;
    void FocusBox();
    int KeyAt(int position) const;

    Quarn::IZelkConfigDB* m_config;
    CComboUI* m_combo = nullptr;
    CRichEditUI* m_text = nullptr;
    int m_lastKey = 0;
    int m_shown = -1;
};

// Opens the quick-reply list modally over owner and returns when it closed.
void RunQuickReplySettings(HWND owner);

} // namespace DuiLib
