#pragma once
#include "duilib/UIContainer.h"
#include "duilib/UIRender.h"

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QMimeData;
class QPlainTextEdit;
#include <memory>

class QWidget;
class QMovie;

namespace DuiLib {

class CLabelUI : public CControlUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    void SetText(const std::wstring& text) override;
    UINT GetTextStyle() const { return m_uTextStyle; }
    void SetTextStyle(UINT style);
    void SetLabelTextAlign(UINT align);
    DWORD GetTextColor() const { return m_dwTextColor; }
    void SetTextColor(DWORD color);
    DWORD GetDisabledTextColor() const { return m_dwDisabledTextColor; }
    void SetDisabledTextColor(DWORD color);
    int GetFont() const { return m_iFont; }
    void SetFont(int index);
    RECT GetTextPadding() const { return m_rcTextPadding; }
    void SetTextPadding(RECT rc);
    bool IsShowHtml() const { return m_bShowHtml; }
    void SetShowHtml(bool show = true);
    bool IsAutoWidth() const { return m_bAutoWidth; }
    void SetAutoWidth(bool autoWidth);
    SIZE EstimateSize(SIZE available) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintText(HDC hDC) override;

protected:
    UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
    DWORD m_dwTextColor = 0, m_dwDisabledTextColor = 0;
    int m_iFont = -1;
    RECT m_rcTextPadding;
    bool m_bShowHtml = false;
    bool m_bAutoWidth = false;
    TElidedText m_elided;
};

class CTextUI : public CLabelUI {
public:
    CTextUI();
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
};

class CButtonUI : public CLabelUI {
public:
    CButtonUI();
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    UINT GetControlFlags() const override;
    bool Activate() override;
    void SetEnabled(bool enable = true) override;
    void DoEvent(TEventUI& event) override;
    std::wstring GetNormalImage() const { return m_sNormalImage; }
    void SetNormalImage(const std::wstring& s) { m_sNormalImage = s; Invalidate(); }
    std::wstring GetHotImage() const { return m_sHotImage; }
    void SetHotImage(const std::wstring& s) { m_sHotImage = s; Invalidate(); }
    std::wstring GetPushedImage() const { return m_sPushedImage; }
    void SetPushedImage(const std::wstring& s) { m_sPushedImage = s; Invalidate(); }
    std::wstring GetFocusedImage() const { return m_sFocusedImage; }
    void SetFocusedImage(const std::wstring& s) { m_sFocusedImage = s; Invalidate(); }
    std::wstring GetDisabledImage() const { return m_sDisabledImage; }
    void SetDisabledImage(const std::wstring& s) { m_sDisabledImage = s; Invalidate(); }
    void SetHotTextColor(DWORD c) { m_dwHotTextColor = c; }
    void SetHotBkColor(DWORD c) { m_dwHotBkColor = c; }
    UINT GetButtonState() const { return m_uButtonState; }
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintStatusImage(HDC hDC) override;
    void PaintText(HDC hDC) override;
    void PaintBkColor(HDC hDC) override;

protected:
    UINT m_uButtonState = 0;
    DWORD m_dwHotTextColor = 0, m_dwPushedTextColor = 0, m_dwHotBkColor = 0;
    std::wstring m_sNormalImage, m_sHotImage, m_sPushedImage, m_sFocusedImage, m_sDisabledImage,
        m_sForeImage, m_sHotForeImage;
};

// Option button; with a group name the options of one window act as radio
// buttons, without one as a check box.
class COptionUI : public CButtonUI {
public:
    ~COptionUI() override;
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    bool Activate() override;
    std::wstring GetGroup() const { return m_sGroupName; }
    void SetGroup(const std::wstring& group);
    bool IsSelected() const { return m_bSelected; }
    // Changes the state and reports "selectchanged" (wParam 0; receivers read
    // IsSelected) when it changed and bTriggerEvent is set; a selected group
    // member clears the others of its group without reports.
    virtual void Selected(bool selected, bool bTriggerEvent = true);
    std::wstring GetSelectedImage() const { return m_sSelectedImage; }
    void SetSelectedImage(const std::wstring& s) { m_sSelectedImage = s; Invalidate(); }
    void SetSelectedTextColor(DWORD c) { m_dwSelectedTextColor = c; }
    DWORD GetSelectedBkColor() const { return m_dwSelectedBkColor; }
    void SetSelectedBkColor(DWORD c) { m_dwSelectedBkColor = c; }
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintStatusImage(HDC hDC) override;
    void PaintText(HDC hDC) override;
    void PaintBkColor(HDC hDC) override;

protected:
    bool m_bSelected = false;
    std::wstring m_sGroupName;
    DWORD m_dwSelectedBkColor = 0, m_dwSelectedTextColor = 0;
    std::wstring m_sSelectedImage, m_sSelectedHotImage;
};

class CCheckBoxUI : public COptionUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    void SetCheck(bool check) { Selected(check); }
    bool GetCheck() const { return IsSelected(); }
};

class CProgressUI : public CLabelUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    int GetMinValue() const { return m_nMin; }
    void SetMinValue(int v) { m_nMin = v; Invalidate(); }
    int GetMaxValue() const { return m_nMax; }
    void SetMaxValue(int v) { m_nMax = v; Invalidate(); }
    int GetValue() const { return m_nValue; }
    void SetValue(int v);
    bool IsHorizontal() const { return m_bHorizontal; }
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintStatusImage(HDC hDC) override;

protected:
    bool m_bHorizontal = true;
    int m_nMin = 0, m_nMax = 100, m_nValue = 0;
    std::wstring m_sForeImage;
    DWORD m_dwForeColor = 0xFF3C8CDC;
};

class CSliderUI : public CProgressUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    UINT GetControlFlags() const override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;

private:
    int ValueAt(POINT pt) const;
    bool m_bDragging = false;
    std::wstring m_sThumbImage;
};

// Single-line text box backed by a native line edit while attached to a
// window and shown (or once something asked for the editor). Reports "textchanged" on user edits, "return" on Enter and
// "killfocus" when it loses the focus.
class CEditUI : public CLabelUI {
public:
    CEditUI();
    ~CEditUI() override;
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    UINT GetControlFlags() const override;
    std::wstring GetText() const override;
    void SetText(const std::wstring& text) override;
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const { return m_bReadOnly; }
    void SetPasswordMode(bool password);
    bool IsPasswordMode() const { return m_bPasswordMode; }
    void SetMaxChar(int max);
    int GetMaxChar() const { return m_iMaxChar; }
    void SetPromptText(const std::wstring& prompt);
    std::wstring GetPromptText() const { return m_sPrompt; }
    void SetSel(long start, long end);
    void SetSelAll() { SetSel(0, -1); }
    void GetSel(long& start, long& end) const;
    void SetReplaceSel(const std::wstring& text);
    // Shows a balloon tip near the box (a tool tip here).
    void ShowBalloonTip(const std::wstring& title, const std::wstring& text);
    QWidget* GetNativeWidget() const;
    // A tab stop ("tabstop" in a skin) is reached with Tab and Shift+Tab, in
    // the order of the skin, and takes the focus when its window opens.
    void SetTabStop(bool tabStop);
    bool IsTabStop() const { return m_bTabStop; }

    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetEnabled(bool enable = true) override;
    void SetFocus() override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void DoEvent(TEventUI& event) override;
    void PaintText(HDC hDC) override;
    void ReleaseNative() override;

protected:
    virtual void CreateNative();
    void SyncNative();
    // Puts the box's text and length limit into an editor made before its
    // window first showed.
    void FillNative();
    // The native editor, made now when the box has none yet, with the box's
    // text; null while the box is not attached.
    QLineEdit* Editor() const;
    struct Native;
    std::unique_ptr<Native> m_native;
    bool m_bReadOnly = false, m_bPasswordMode = false, m_bTabStop = false;
    int m_iMaxChar = 255;
    std::wstring m_sPrompt;
    long m_selStart = 0, m_selEnd = 0;
};

// An object embedded in a rich edit at one character position (a picture, a
// face, a mention): the program's own kinds, told apart by class identifier.
class IRichEditObject {
public:
    virtual ~IRichEditObject() = default;
    virtual std::wstring GetClassId() const = 0;
    // Display size in pixels.
    virtual SIZE GetExtent() const = 0;
    virtual void Draw(HDC hDC, const RECT& rc) = 0;
};

struct RichEditObjectInfo {
    long cp = -1;
    std::shared_ptr<IRichEditObject> object;
    // Inside a non-empty selection.
    bool selected = false;
    DWORD user = 0;
    // Where it is drawn, in the window's coordinates; empty when not shown.
    RECT rc;
};

// What a rich edit reports to its callback as the operation of a data move.
enum : int { RECO_PASTE = 0, RECO_DROP = 1, RECO_COPY = 2, RECO_CUT = 3, RECO_DRAG = 4 };

// A rich edit's owner taking over the moves of data in and out of the box
// and its context menu. Called on the user-interface thread.
class IRichEditOleCallback {
public:
    virtual ~IRichEditOleCallback() = default;
    // Before data comes in by paste (RECO_PASTE) or drop (RECO_DROP): S_OK
    // lets the box import data itself; any other result means the callback
    // took what it wanted and the box imports nothing.
    virtual win::HRESULT QueryAcceptData(const QMimeData* data, int operation, bool really) = 0;
    // Copy (RECO_COPY) or cut (RECO_CUT) of the selection [start, end): any
    // result but E_NOTIMPL means the callback did the whole work.
    virtual win::HRESULT GetClipboardData(long start, long end, int operation) = 0;
    // Right click at pt (screen coordinates); the box shows no menu of its own.
    virtual win::HRESULT GetContextMenu(POINT pt) = 0;
};

// Multi-line text box backed by a native text edit while attached and shown
// (or once something asked for the editor); while attached it also holds
// embedded objects, each one character of the text.
class CRichEditUI : public CContainerUI {
public:
    CRichEditUI();
    ~CRichEditUI() override;
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    UINT GetControlFlags() const override;
    std::wstring GetText() const override;
    void SetText(const std::wstring& text) override;
    int GetTextLength() const { return static_cast<int>(GetText().size()); }
    // The text as the box holds it: a paragraph break is one carriage return,
    // a soft line break (shift+enter) one vertical tab (U+000B), an embedded
    // object one U+FFFC. GetText gives both breaks as line feeds.
    std::wstring GetTextEx() const;
    int GetLineCount() const;
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const { return m_bReadOnly; }
    void SetPromptText(const std::wstring& prompt);
    std::wstring GetPromptText() const { return m_sPrompt; }
    void SetSelAll();
    void SetTextColor(DWORD color);
    DWORD GetTextColor() const { return m_dwTextColor; }
    void SetFont(int index) { m_iFont = index; }
    int GetFont() const { return m_iFont; }
    void SetLimitText(int max) { m_iLimitText = max; }
    // Without "want return" Enter reports "return" instead of a new line.
    bool IsWantReturn() const { return m_bWantReturn; }
    QWidget* GetNativeWidget() const;

    // Selection as character positions (start inclusive, end exclusive).
    void GetSel(long& start, long& end) const;
    void SetSel(long start, long end);
    // A line feed or carriage return starts a paragraph, a vertical tab
    // (U+000B) is a soft line break.
    void ReplaceSel(const std::wstring& text);
    // Embedded objects exist only while the box has its native editor.
    bool CanHoldObjects() const;
    // Inserts the object at the selection, replacing it; false when the box
    // cannot hold objects.
    bool InsertObject(std::shared_ptr<IRichEditObject> object, DWORD user);
    int GetObjectCount() const;
    // Objects in text order.
    bool GetObject(int index, RichEditObjectInfo& info) const;
    // The box holds the callback as long as it lives.
    void SetOleCallback(std::shared_ptr<IRichEditOleCallback> callback);
    IRichEditOleCallback* GetOleCallback() const { return m_oleCallback.get(); }

    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetEnabled(bool enable = true) override;
    void SetFocus() override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void ReleaseNative() override;

protected:
    void CreateNative();
    void SyncNative();
    // As CEditUI's.
    QPlainTextEdit* Editor() const;
    struct Native;
    std::unique_ptr<Native> m_native;
    std::shared_ptr<IRichEditOleCallback> m_oleCallback;
    std::wstring m_sPrompt;
    bool m_bReadOnly = false, m_bWantReturn = true;
    DWORD m_dwTextColor = 0xFF000000;
    int m_iFont = -1, m_iLimitText = 0;
};

// Hot-key box: holds a virtual-key code and modifiers (1 shift, 2 control,
// 4 alt, 8 extended) and shows them as text.
class CHotKeyUI : public CLabelUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    UINT GetControlFlags() const override;
    void GetHotKey(WORD& vk, WORD& modifiers) const;
    void SetHotKey(WORD vk, WORD modifiers);
    DWORD GetHotKey() const { return (static_cast<DWORD>(m_wModifiers) << 8) | m_wVirtualKey; }
    void DoEvent(TEventUI& event) override;
    static std::wstring KeyText(WORD vk, WORD modifiers);

private:
    WORD m_wVirtualKey = 0, m_wModifiers = 0;
};

// Animated picture from "bkimage", played with a QMovie while visible.
class CGifAnimUI : public CControlUI {
public:
    CGifAnimUI();
    ~CGifAnimUI() override;
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void PlayGif();
    void PauseGif();
    void StopGif();
    bool IsPlaying() const;
    int GetFrameCount();
    bool IsAutoPlay() const { return m_bAutoPlay; }
    void PaintBkImage(HDC hDC) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    void ReleaseNative() override;

private:
    bool LoadMovie();
    void FollowVisibility();
    std::unique_ptr<QMovie> m_movie;
    bool m_bAutoPlay = true, m_bAutoSize = false, m_bWantPlay = false;
};

// Hosts a native child window (a QWidget) inside the control's rectangle.
class CChildWindowUI : public CControlUI {
public:
    ~CChildWindowUI() override;
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    // Re-parents the widget into the host window and keeps it sized to the
    // control; nullptr detaches the current one (which is then hidden and
    // left to its owner).
    void SetChildWindow(QWidget* widget);
    // The same for a window of this layer, by its handle.
    void SetChildWindow(HWND hwnd);
    QWidget* GetChildWindow() const { return m_pChild; }
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    void ReleaseNative() override;

private:
    void Sync();
    QPointer<QWidget> m_pChild;
};

// Date picker: shows a date and reports "datatime_select" with lParam
// pointing at the chosen date for the duration of the notification.
struct DuiDate {
    int year = 1970, month = 1, day = 1;
};
class CDateTimeUI : public CLabelUI {
public:
    CDateTimeUI();
    ~CDateTimeUI() override { delete m_popup.data(); }
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    DuiDate GetDate() const { return m_date; }
    // Sets the date; with bNotify the window is told as if the user picked it.
    void SetDate(const DuiDate& date, bool bNotify = false);
    // A click opens a calendar under the control.
    void DoEvent(TEventUI& event) override;
    bool IsCalendarOpen() const { return m_popup && m_popup->isVisible(); }

private:
    DuiDate m_date;
    QPointer<QWidget> m_popup;
};

} // namespace DuiLib
