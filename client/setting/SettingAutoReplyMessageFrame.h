// The automatic-reply list: at most 10 entries, one of them the chosen
// reply. Every change goes to the configuration store at once. Rows are named
// by the entry's key index, which stays with the entry while the window is
// open; the number shown is the row's position.
#pragma once

#include <duilib/UIlib.h>

#include <ZelkDataSource/IZelkConfigDB.h>

#include <functional>
#include <string>

namespace DuiLib {

class CSettingAutoReplyMessageFrame : public WindowImplBase {
public:
    static constexpr int kMaxReplies = 10;

    // Runs the editor modally over owner with the title and a text to start
    // from; the confirmed text, empty when cancelled.
    using EditorRunner =
        std::function<std::wstring(HWND owner, const std::wstring& title, const std::wstring& text)>;

    // A null store is looked up in the data-source library at initialisation.
    explicit CSettingAutoReplyMessageFrame(Quarn::IZelkConfigDB* config = nullptr);

    // Replaces the modal editor (tests).
    void SetEditorRunner(EditorRunner runner) { m_editor = std::move(runner); }

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;

    void DeleteAutoReply();

protected:
    LPCTSTR GetWindowClassName() const override { return L"SettingAtuoReplyMessageFrame"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"setting/xml/setting_auto_reply_frame.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }

private:
    void LoadAutoReplyList();
    void AddAutoReplyRow(int position, const Quarn::ReplyMessage& reply);
    void OnAddReply();
    void OnAlterReply();
    void AddAutoReply(const std::wstring& text);
    void EditAutoReply(const std::wstring& text);
    void OnReplyChosen();
    void ScrollToTop();
    static int KeyOf(CControlUI* row);
    static std::wstring RunEditor(HWND owner, const std::wstring& title, const std::wstring& text);

    Quarn::IZelkConfigDB* m_config;
    int m_lastKey = 0;
    CListUI* m_list = nullptr;
    EditorRunner m_editor;
};

} // namespace DuiLib
