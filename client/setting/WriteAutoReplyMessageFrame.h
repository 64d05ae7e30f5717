// The editor of one automatic reply, opened by the reply list for adding and
// for changing an entry. It stores nothing: its opener reads GetReplyText
// after the modal loop (empty when cancelled).
#pragma once

#include <duilib/UIlib.h>

#include <string>

namespace DuiLib {

class CWriteAutoReplyMessageFrame : public WindowImplBase {
public:
    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;

    void SetReplyTitle(const std::wstring& title);
    // Shows the text, all of it selected.
    void SetReplyText(const std::wstring& text);
    std::wstring GetReplyText() const { return m_result; }

protected:
    LPCTSTR GetWindowClassName() const override { return L"SettingAtuoReplyMessageFrame"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"setting/xml/write_auto_reply_frame.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }

private:
    CRichEditUI* m_text = nullptr;
    std::wstring m_result;
};

} // namespace DuiLib
