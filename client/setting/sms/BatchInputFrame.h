// The batch input of phone numbers: the user pastes or types many numbers at
// once; "btnOK" cuts them into a list and closes with 1, "btnClose" with 2.
// User-interface thread.
#pragma once

#include <duilib/UIlib.h>

#include <string>
#include <vector>

namespace DuiLib {

class CBatchInputFrame : public WindowImplBase {
public:
    static constexpr UINT kMsgFocusRoot = 1025;

    // Filled when the user confirms.
    const std::vector<std::wstring>& GetNumbers() const { return m_numbers; }

    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"CBatchInputFrame"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"sendSMS/xml/BatchInput.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;

private:
    std::vector<std::wstring> m_numbers;
};

} // namespace DuiLib
