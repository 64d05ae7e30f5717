/*
 * Supplies the plain values and small interfaces that the other duilib headers are written in
 * terms of. A window message arrives as numbers, with a mouse position packed into one parameter
 * by MakeLParamPoint and read back by GetXLParam and GetYLParam. A control receives input as a
 * TEventUI, while what it reports outward is a TNotifyUI that reaches INotifyUI listeners. Filters
 * and accelerators are separate interfaces through which a message or key can be claimed. The
 * rectangle helpers share one convention, in which right and bottom lie just outside the area.
 */
#pragma once
// Basic types shared by every control, the paint manager and the windows.
#include <cstdint>
#include <string>
#include <win/WinTypes.h>

class QPainter;

namespace DuiLib {

// Window handles and message types are the message layer's: every window of
// this layer is one of its windows.
using win::BOOL;
using win::DWORD;
using win::HWND;
using win::LPARAM;
using win::LRESULT;
using win::UINT;
using win::UINT_PTR;
using win::WORD;
using win::WPARAM;
using TCHAR = wchar_t;
using LPCTSTR = const wchar_t*;
using CDuiString = std::wstring;
// Controls paint through a QPainter; the name keeps the familiar signatures.
using HDC = QPainter*;

struct RECT {
    long left = 0, top = 0, right = 0, bottom = 0;
};
struct SIZE {
    long cx = 0, cy = 0;
};
struct POINT {
    long x = 0, y = 0;
};

// Takes four edges, not a position and a size: a 30 by 20 box at (10, 10) is MakeRect(10, 10, 40,
// 30).
inline RECT MakeRect(long l, long t, long r, long b) { return RECT{l, t, r, b}; }
// Left and top are inside, right and bottom are not, so two rectangles that share an edge never
// both claim a point. With {10, 10, 20, 20}, (10, 10) is a hit and (20, 15) is not. An empty or
// inverted rectangle contains no point.
inline bool PtInRect(const RECT& rc, POINT pt)
{
    return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}
inline bool IsRectEmpty(const RECT& rc) { return rc.right <= rc.left || rc.bottom <= rc.top; }
bool IntersectRect(RECT* out, const RECT& a, const RECT& b);
// Compares edges, not areas: two empty rectangles at different places are unequal.
inline bool EqualRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// Negative when the edges are inverted, as is RectHeight; IsRectEmpty catches that case as well as
// zero.
inline long RectWidth(const RECT& rc) { return rc.right - rc.left; }
inline long RectHeight(const RECT& rc) { return rc.bottom - rc.top; }

// Packs x into the low 16 bits and y into the next 16. Masking first keeps a negative x from
// spilling into y: (-1, 5) becomes 0x0005FFFF. Coordinates outside -32768 to 32767 do not survive
// the round trip.
inline WPARAM MakeLParamPoint(long x, long y)
{
    return static_cast<WPARAM>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}
// The int16_t cast brings the sign back, which matters for points left of or above the origin:
// 0xFFFF reads as -1, not 65535.
inline int GetXLParam(LPARAM l) { return static_cast<int16_t>(l & 0xFFFF); }
inline int GetYLParam(LPARAM l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }

// Message numbers (Windows' values, which the windows compare against): the
// message layer's, plus the ones only skinned windows see.
using win::WM_CHAR;
using win::WM_CLOSE;
using win::WM_CREATE;
using win::WM_DESTROY;
using win::WM_KEYDOWN;
using win::WM_LBUTTONDBLCLK;
using win::WM_LBUTTONDOWN;
using win::WM_LBUTTONUP;
using win::WM_MOUSEMOVE;
using win::WM_MOUSEWHEEL;
using win::WM_NCCREATE;
using win::WM_NCDESTROY;
using win::WM_RBUTTONUP;
using win::WM_SETFOCUS;
using win::WM_SHOWWINDOW;
using win::WM_SIZE;
using win::WM_SYSCOMMAND;
using win::WM_SYSKEYDOWN;
using win::WM_TIMER;
using win::WM_USER;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
// A menu window posts this to its owner with the registered message number of
// the chosen item's name in wParam.
constexpr UINT WM_MENUCLICK = WM_USER + 121;

enum : UINT { IDOK = 1, IDCANCEL = 2 };

// Hit-test answers of WM_NCHITTEST.
enum : LRESULT {
    // The enum is based on LRESULT, so a message handler can return these values without a cast.
    HTCLIENT = 1, HTCAPTION = 2, HTLEFT = 10, HTRIGHT = 11, HTTOP = 12, HTTOPLEFT = 13, HTTOPRIGHT = 14,
    HTBOTTOM = 15, HTBOTTOMLEFT = 16, HTBOTTOMRIGHT = 17,
};

enum : UINT {
    VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
    VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22,
    VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
    // Further function keys follow on from this one: F5 is VK_F1 + 4, or 0x74.
    VK_DELETE = 0x2E, VK_F1 = 0x70,
};

// Hot-key modifier bits in the hot-key control's format.
enum : UINT { HOTKEYF_SHIFT = 1, HOTKEYF_CONTROL = 2, HOTKEYF_ALT = 4, HOTKEYF_EXT = 8 };

constexpr UINT UIFLAG_TABSTOP = 0x00000001;
constexpr UINT UIFLAG_SETCURSOR = 0x00000002;
constexpr UINT UIFLAG_WANTRETURN = 0x00000004;

enum : UINT {
    // Zero sets no bit, so it cannot be detected with a bitwise test; it means that none of the
    // flags below is given.
    UIFIND_ALL = 0x00000000,
    UIFIND_VISIBLE = 0x00000001,
    UIFIND_ENABLED = 0x00000002,
    UIFIND_HITTEST = 0x00000004,
    UIFIND_UPDATETEST = 0x00000008,
    UIFIND_TOP_FIRST = 0x00000010,
    UIFIND_ME_FIRST = 0x80000000,
};

// Bits that combine in one state word, so test them with & rather than ==: hot and pushed together
// give 0x18. CListElementBase::IsHot reads m_uButtonState this way.
enum : UINT {
    UISTATE_FOCUSED = 0x01,
    UISTATE_SELECTED = 0x02,
    UISTATE_DISABLED = 0x04,
    UISTATE_HOT = 0x08,
    UISTATE_PUSHED = 0x10,
    UISTATE_READONLY = 0x20,
    UISTATE_CAPTURED = 0x40,
};

// Text alignment bits for labels.
enum : UINT {
    // DT_LEFT and DT_TOP are both zero, so they can only be recognised by the absence of the other
    // alignment bits.
    DT_LEFT = 0x0000, DT_CENTER = 0x0001, DT_RIGHT = 0x0002, DT_VCENTER = 0x0004, DT_BOTTOM = 0x0008,
    DT_TOP = 0x0000, DT_WORDBREAK = 0x0010, DT_SINGLELINE = 0x0020, DT_END_ELLIPSIS = 0x8000,
};

enum EVENTTYPE_UI {
    // Starting at 1 keeps the default TEventUI::Type of 0 distinct from every event here. The
    // values run on by one, so inserting an entry renumbers those after it.
    UIEVENT__FIRST = 1,
    UIEVENT_MOUSEMOVE,
    UIEVENT_MOUSELEAVE,
    UIEVENT_MOUSEENTER,
    UIEVENT_MOUSEHOVER,
    UIEVENT_KEYDOWN,
    UIEVENT_KEYUP,
    UIEVENT_CHAR,
    UIEVENT_SYSKEY,
    UIEVENT_KILLFOCUS,
    UIEVENT_SETFOCUS,
    UIEVENT_BUTTONDOWN,
    UIEVENT_BUTTONUP,
    UIEVENT_RBUTTONDOWN,
    UIEVENT_RBUTTONUP,
    UIEVENT_DBLCLICK,
    UIEVENT_CONTEXTMENU,
    UIEVENT_SCROLLWHEEL,
    UIEVENT_TIMER,
    UIEVENT_SETCURSOR,
    UIEVENT__LAST,
};

// Menu alignment bits: the point is the menu's left/top/right/bottom edge.
enum MenuAlignment {
    eMenuAlignment_Left = 1 << 1,
    eMenuAlignment_Top = 1 << 2,
    eMenuAlignment_Right = 1 << 3,
    eMenuAlignment_Bottom = 1 << 4,
};

class CControlUI;
class CPaintManagerUI;

struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse;
    TCHAR chKey = 0;
    UINT wKeyState = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// The strings are held by value, so a copy can wait in the paint manager's queue of async
// notifications. pSender is a bare pointer and does not keep its control alive.
struct TNotifyUI {
    std::wstring sType;
    std::wstring sVirtualWnd;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// The paint manager's list holds plain pointers, so a listener must be removed with RemoveNotifier
// before it is destroyed.
class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

class IMessageFilterUI {
public:
    virtual ~IMessageFilterUI() = default;
    // bHandled, not the return value, tells whether the message was taken, since 0 is also a valid
    // result.
    virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Keyboard pre-translation: sees keys before the window and the focused
// control; a non-zero result means the key was handled.
class ITranslateAccelerator {
public:
    virtual ~ITranslateAccelerator() = default;
    virtual LRESULT TranslateAccelerator(MSG* pMsg) = 0;
};

class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    virtual CControlUI* CreateControl(LPCTSTR pstrClass) = 0;
};

// Notification type strings.
#define DUI_MSGTYPE_CLICK L"click"
#define DUI_MSGTYPE_SELECTCHANGED L"selectchanged"
// For a list, wParam is the new row index and lParam the old one; -1 stands for no selection.
#define DUI_MSGTYPE_ITEMSELECT L"itemselect"
#define DUI_MSGTYPE_ITEMCLICK L"itemclick"
#define DUI_MSGTYPE_ITEMDBCLICK L"itemdbclick"
#define DUI_MSGTYPE_ITEMRCLICK L"itemrclick"
#define DUI_MSGTYPE_ITEMMOUSEENTER L"itemmouseenter"
#define DUI_MSGTYPE_ITEMMOUSELEAVE L"itemmouseleave"
#define DUI_MSGTYPE_TEXTCHANGED L"textchanged"
#define DUI_MSGTYPE_RETURN L"return"
#define DUI_MSGTYPE_KILLFOCUS L"killfocus"
#define DUI_MSGTYPE_SETFOCUS L"setfocus"
#define DUI_MSGTYPE_WINDOWINIT L"windowinit"
#define DUI_MSGTYPE_TIMER L"timer"
#define DUI_MSGTYPE_MENU L"menu"
#define DUI_MSGTYPE_SCROLL L"scroll"
#define DUI_MSGTYPE_TABSELECT L"tabselect"
#define DUI_MSGTYPE_DROPDOWN L"dropdown"
#define DUI_MSGTYPE_TREECLICK L"treeclick"
#define DUI_MSGTYPE_TREEDBCLICK L"treedbclick"
#define DUI_MSGTYPE_TREERCLICK L"treerclick"
#define DUI_MSGTYPE_TREEITEMSELECTED L"treeitemselected"
#define DUI_MSGTYPE_TREEELEMENTENTER L"tree_element_enter"
#define DUI_MSGTYPE_TREEELEMENTLEAVE L"tree_element_leave"
#define DUI_MSGTYPE_TREEITEMHOT L"treeitemhot"
#define DUI_MSGTYPE_TREEITEMLEAVE L"treeitemleave"
// Some of these strings carry underscores that their macro names lack, so compare sType with the
// macro rather than a retyped literal.
#define DUI_MSGTYPE_SCROLLENTER L"scroll_enter"
#define DUI_MSGTYPE_SCROLLLEAVE L"scroll_leave"
#define DUI_MSGTYPE_DATETIMESELECT L"datatime_select"
#define DUI_MSGTYPE_VALUECHANGED L"valuechanged"

// Attribute value helpers shared by the controls and the skin loader.
bool ParseBool(const std::wstring& value);
long ParseLong(const std::wstring& value, long def = 0);
DWORD ParseColor(const std::wstring& value);
RECT ParseRect(const std::wstring& value);
SIZE ParseSize(const std::wstring& value);
std::wstring Utf8ToWide(const std::string& s);
std::string WideToUtf8(const std::wstring& s);
// Arguments pass through C varargs unchecked: each must match its format specifier, and a
// std::wstring has to be passed as c_str().
std::wstring FormatW(const wchar_t* fmt, ...);

} // namespace DuiLib
