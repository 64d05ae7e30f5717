// The face picker: one small window for the whole program that a chat window
// shows above its face button. A click on a face posts UM_FACE_SELECTED
// (lParam the face index 0..99) to the chat window that showed it last, and
// hides the picker; so does losing the focus. User-interface thread only.
#pragma once

#include "main/session_frame/input/EmojiUI.h"

#include <duilib/UIlib.h>

#include <map>
#include <string>

namespace DuiLib {

class CFaceFrame : public WindowImplBase {
public:
    static constexpr UINT kNotifyMessage = 0x1110;
    static constexpr int kFaceCount = 100;

    CFaceFrame(std::map<int, std::wstring> faces, UINT notifyMessage);

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;

    void SetTarget(HWND target) { m_target = target; }
    HWND Target() const { return m_target; }
    CEmojiExUI* Pager() const { return m_pager; }

    // The program's faces: index i is the picture numbered i + 1.
    static std::map<int, std::wstring> FaceTable(const std::wstring& programDir);

protected:
    LPCTSTR GetWindowClassName() const override { return L"FaceClassName"; }
    std::wstring GetSkinFolder() override { return L"Res\\"; }
    std::wstring GetSkinFile() override { return L"main\\xml\\face\\FaceFrame.xml"; }
    UINT GetResourceType() const override { return 1; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT OnKillFocus(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;

private:
    CEmojiExUI* m_pager = nullptr;
    UINT m_notifyMessage;
    std::map<int, std::wstring> m_faces;
    HWND m_target = nullptr;
};

// Made once, kept hidden until shown.
void CreateFaceFrame();
// Shows the picker for target with its top-left corner 152 pixels left of
// and 205 above (x, y); made first when it is not there yet.
void ShowFaceDlg(HWND target, int x, int y);
void DeleteFaceFrame();
// The picker, null before it was made.
CFaceFrame* GetFaceFrame();

} // namespace DuiLib
