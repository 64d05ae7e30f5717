/*
 * Joins an edit box, a drop button and a pop-up list window into one combo. A change of the
 * button's selection reaches CComboEx::OnOptionEvent, which opens the window and fills it from
 * m_items, or closes it. A picked row, Enter or the loss of focus all lead back to releasing the
 * button, so closing takes the same path. The window addresses rows by index, which equals the
 * index in m_items because FillList rebuilds the whole list. After its final message the window
 * deletes itself, and DropWndGone clears the combo's pointer if it still names that window.
 */
#include "main/ComboEx.h"

namespace DuiLib {

namespace {

// Posted to the drop window by its own Notify; the WPARAM is the row's index.
constexpr UINT kSelectItemMessage = WM_USER + 1;

// The drop button hands its selection changes to its combo.
class CComboDropButton : public COptionUI {
public:
    explicit CComboDropButton(CComboEx* owner) : m_owner(owner) {}
    void Selected(bool selected, bool bTriggerEvent = true) override
    {
        // Read before the base call, which alters it. Setting a state the button already has must
        // not reach the combo, since CDropWnd and SelectItem release the button without checking
        // whether it is still pressed.
        const bool changed = selected != IsSelected();
        COptionUI::Selected(selected, bTriggerEvent);
        if (changed)
            m_owner->OnOptionEvent(selected);
    }

private:
    CComboEx* m_owner;
};

} // namespace

// ---- CMyHorizontalLayoutUI -------------------------------------------------------

void CMyHorizontalLayoutUI::SetAttribute(LPCTSTR name, LPCTSTR value)
{
    const std::wstring n(name);
    if (n == L"normalimage")
        m_normalImage = value;
    else if (n == L"hotimage")
        m_hotImage = value;
    else if (n == L"focusedimage")
        m_focusedImage = value;
    else
        CHorizontalLayoutUI::SetAttribute(name, value);
}

void CMyHorizontalLayoutUI::SetHot(bool hot)
{
    if (m_hot != hot) {
        m_hot = hot;
        Invalidate();
    }
}

// Draws one picture by priority: focused, hot, normal. A state without a picture falls through to
// the next. Focused means that the focus is on a direct child, as the combo's edit is.
void CMyHorizontalLayoutUI::PaintStatusImage(HDC hDC)
{
    const bool focused = m_pManager && m_pManager->GetFocus() && m_pManager->GetFocus()->GetParent() == this;
    if (focused && !m_focusedImage.empty())
        DrawImage(hDC, m_focusedImage);
    else if (m_hot && !m_hotImage.empty())
        DrawImage(hDC, m_hotImage);
    else if (!m_normalImage.empty())
        DrawImage(hDC, m_normalImage);
    CHorizontalLayoutUI::PaintStatusImage(hDC);
}

// ---- CMyListContainerElementUI -----------------------------------------------------

void CMyListContainerElementUI::DoEvent(TEventUI& event)
{
    // CDropWnd::Notify answers this by selecting the row, so the selection follows the mouse.
    if (event.Type == UIEVENT_MOUSEENTER && m_pManager)
        m_pManager->SendNotify(this, L"ListItem_MouseEnter");
    CListContainerElementUI::DoEvent(event);
}

// ---- CDropWnd ----------------------------------------------------------------------

CDropWnd::CDropWnd(CComboEx* owner) : m_owner(owner) {}

CDropWnd::~CDropWnd() { m_pm.RemoveNotifier(this); }

// The combo drops its pointer first, since nothing may use the window after the delete; after
// Detach there is no combo to tell. The window must therefore come from new.
void CDropWnd::OnFinalMessage(HWND)
{
    if (m_owner)
        m_owner->DropWndGone(this);
    delete this;
}

LRESULT CDropWnd::HandleMessage(UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_CREATE: {
        m_pm.Init(GetWidget(), m_hWnd);
        SetHostPaintManager(&m_pm);
        m_pm.SetWindowProc([this](UINT m, WPARAM wp, LPARAM lp) { return Dispatch(m, wp, lp); });
        CPaintManagerUI* ownerPm = m_owner ? m_owner->GetManager() : nullptr;
        if (ownerPm)
            m_pm.SetSkinFolder(ownerPm->GetSkinFolder());
        auto* root = new CVerticalLayoutUI;
        // This window has a paint manager of its own, so the layout defaults are fetched from the
        // combo's manager. They go in first, and the settings below override them.
        if (ownerPm) {
            const std::wstring defaults = ownerPm->GetDefaultAttributeList(L"VerticalLayout");
            if (!defaults.empty())
                root->ApplyAttributeList(defaults);
        }
        // One pixel on each side keeps the list from covering the border.
        root->SetInset(MakeRect(1, 1, 1, 1));
        root->SetBkColor(0xFFFFFFFF);
        root->SetBorderColor(0xFFC6C7D2);
        root->SetBorderSize(1);
        // The labels made by CreateItem ask for font 0 of this window's manager.
        TFontInfo font;
        font.family = L"微软雅黑";
        font.size = 14;
        m_pm.AddFont(font, false, 0);
        m_list = new CListUI;
        if (m_list->GetHeader())
            m_list->GetHeader()->SetVisible(false);
        m_list->SetAttribute(L"itemselectedbkcolor", L"#FF47AFE5");
        root->Add(m_list);
        m_pm.AttachDialog(root);
        m_pm.AddNotifier(this);
        return 0;
    }
    case WM_KILLFOCUS:
        // Releasing the button is what closes this window: the change runs OnOptionEvent(false).
        if (m_owner && m_owner->GetDropButton())
            m_owner->GetDropButton()->Selected(false);
        return 0;
    case kSelectItemMessage:
        if (m_owner)
            m_owner->SelectItem(static_cast<int>(w));
        return 0;
    case WM_KEYDOWN:
        // Enter picks the current row, which hovering also moves.
        if (w == VK_RETURN && m_owner && m_list) {
            m_owner->SelectItem(m_list->GetCurSel());
            return 0;
        }
        break;
    default:
        break;
    }
    LRESULT result = 0;
    if (m_pm.MessageHandler(msg, w, l, result))
        return result;
    return CWindowWnd::HandleMessage(msg, w, l);
}

void CDropWnd::ApplyScrollBarStyle(const std::wstring& style)
{
    if (m_list && m_list->GetVerticalScrollBar() && !style.empty())
        m_list->GetVerticalScrollBar()->ApplyAttributeList(style);
}

// A row is icon, text and delete button side by side; the fixed widths of the outer two leave the
// rest to the text. Notify finds the label and the button by the names given here, so both places
// must change together.
CControlUI* CDropWnd::CreateItem(const Item& item, const std::wstring& deleteImage, int itemHeight, int iconWidth,
                                 int deleteWidth)
{
    auto* element = new CMyListContainerElementUI;
    element->SetInset(MakeRect(1, 1, 1, 1));
    element->SetFixedHeight(itemHeight);
    auto* row = new CHorizontalLayoutUI;
    auto* icon = new CControlUI;
    icon->SetName(L"comboex_item_icon");
    icon->SetFixedWidth(iconWidth);
    icon->SetBkImage(item.icon);
    auto* middle = new CVerticalLayoutUI;
    auto* label = new CLabelUI;
    label->SetName(L"comboex_item_text");
    label->SetFont(0);
    label->SetText(item.text);
    label->SetTextColor(0xFF1A1A1A);
    label->SetTextPadding(MakeRect(6, 0, 0, 0));
    // The empty controls above and below share the spare height and hold the label in the middle.
    middle->Add(new CControlUI);
    middle->Add(label);
    middle->Add(new CControlUI);
    auto* del = new CButtonUI;
    del->SetName(L"comboex_item_del");
    del->SetFixedWidth(deleteWidth);
    del->SetNormalImage(deleteImage);
    del->SetVisible(item.deleteVisible);
    row->Add(icon);
    row->Add(middle);
    row->Add(del);
    element->Add(row);
    element->SetTag(static_cast<UINT_PTR>(item.tag));
    return element;
}

// Does nothing before WM_CREATE has made the list. A selection of -1 stands for no row.
void CDropWnd::FillList(const std::vector<Item>& items, int selection, const std::wstring& deleteImage,
                        int itemHeight, int iconWidth, int deleteWidth)
{
    if (!m_list)
        return;
    m_list->RemoveAll();
    for (const Item& item : items)
        m_list->Add(CreateItem(item, deleteImage, itemHeight, iconWidth, deleteWidth));
    m_list->SelectItem(selection, false, true);
}

void CDropWnd::Notify(TNotifyUI& msg)
{
    if (!m_list)
        return;
    if (msg.sType == L"ListItem_MouseEnter") {
        m_list->SelectItem(m_list->GetItemIndex(msg.pSender), false, false);
    } else if (msg.sType == DUI_MSGTYPE_ITEMCLICK) {
        // Posted, not called directly: SelectItem closes this window, and the list must finish
        // handling the click before that.
        PostMessage(kSelectItemMessage, static_cast<WPARAM>(m_list->GetItemIndex(msg.pSender)), 0);
    } else if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender && msg.pSender->GetName() == L"comboex_item_del") {
        // The row class does not override GetClass, so it is found under its base's class name.
        CControlUI* element = msg.pSender->FindParentByClass(L"ListContainerElementUI");
        if (element && m_owner)
            m_owner->SendDeleteClicked(m_list->GetItemIndex(element));
    } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT) {
        // wParam is the newly selected row: its text turns white against the selection colour, and
        // the others go back to dark.
        for (int i = 0; i < m_list->GetCount(); ++i) {
            auto* element = dynamic_cast<CContainerUI*>(m_list->GetItemAt(i));
            auto* label = element ? dynamic_cast<CLabelUI*>(m_pm.FindSubControlByName(element, L"comboex_item_text"))
                                  : nullptr;
            if (label)
                label->SetTextColor(i == static_cast<int>(msg.wParam) ? 0xFFFFFFFF : 0xFF1A1A1A);
        }
    }
}

// ---- CComboEx ----------------------------------------------------------------------

CComboEx::CComboEx() : m_edit(new CEditUI), m_drop(new CComboDropButton(this)) {}

CComboEx::~CComboEx()
{
    // Detach comes before Close so that messages arriving during the close, such as WM_KILLFOCUS,
    // cannot reach a combo that is being destroyed. The window still deletes itself.
    if (m_dropWnd) {
        CDropWnd* wnd = m_dropWnd;
        m_dropWnd = nullptr;
        wnd->Detach();
        wnd->Close(IDCANCEL);
    }
    // Until DoInit hands them to the container, the edit and the button belong to this object.
    if (!m_childrenAdded) {
        delete m_edit;
        delete m_drop;
    }
}

void* CComboEx::GetInterface(const std::wstring& name)
{
    return name == L"ComboEx" ? this : CMyHorizontalLayoutUI::GetInterface(name);
}

void CComboEx::SetAttribute(LPCTSTR name, LPCTSTR value)
{
    const std::wstring n(name);
    if (n == L"edit_style" || n == L"option_style") {
        CControlUI* target = n == L"edit_style" ? static_cast<CControlUI*>(m_edit) : m_drop;
        // The named list may be declared after this control in the skin; the
        // value is also accepted as an attribute list of its own.
        const std::wstring list = m_pManager ? m_pManager->GetDefaultAttributeList(value) : std::wstring();
        if (target)
            target->ApplyAttributeList(list.empty() ? std::wstring(value) : list);
    } else if (n == L"button_normalimage") {
        // The picture of the rows' delete buttons, not of the drop button; rows take it when the
        // list is next filled.
        m_deleteImage = value;
    } else if (n == L"vscrollbar") {
        const std::wstring list = m_pManager ? m_pManager->GetDefaultAttributeList(value) : std::wstring();
        // Applied when a drop window is created, so one already open keeps its style.
        m_scrollStyle = list.empty() ? std::wstring(value) : list;
    } else {
        CMyHorizontalLayoutUI::SetAttribute(name, value);
    }
}

void CComboEx::DoInit()
{
    if (!m_edit || !m_drop || m_childrenAdded)
        return;
    m_drop->SetKeyboardEnabled(false);
    // From here the container owns both children. The flag keeps a second call from adding them
    // again and the destructor from deleting them.
    m_childrenAdded = true;
    Add(m_edit);
    Add(m_drop);
}

void CComboEx::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_MOUSEENTER)
        SetHot(true);
    else if (event.Type == UIEVENT_MOUSELEAVE)
        SetHot(false);
    CMyHorizontalLayoutUI::DoEvent(event);
}

// An index outside the list appends: with three items, 1 inserts before the second, while -1 or 7
// gives position 3. The select argument counts only while the list is open; otherwise opening it
// selects the row that matches the edit's text.
void CComboEx::AddItem(const std::wstring& icon, const std::wstring& text, bool deleteVisible, int tag, int index,
                       bool select)
{
    CDropWnd::Item item{icon, text, deleteVisible, tag};
    int at = static_cast<int>(m_items.size());
    if (index >= 0 && index < at)
        at = index;
    m_items.insert(m_items.begin() + at, item);
    if (m_dropWnd)
        Rebuild(select ? at : -1);
}

void CComboEx::RemoveAllItems()
{
    m_items.clear();
    if (m_dropWnd)
        Rebuild(-1);
}

std::wstring CComboEx::GetItemText(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        return std::wstring();
    return m_items[static_cast<size_t>(index)].text;
}

void CComboEx::SetEditText(const std::wstring& text)
{
    if (m_edit)
        m_edit->SetText(text);
}

std::wstring CComboEx::GetEditText() const { return m_edit ? m_edit->GetText() : std::wstring(); }

void CComboEx::ShowEditBalloonTip(const std::wstring& text)
{
    if (m_edit)
        m_edit->ShowBalloonTip(L"", text);
}

void CComboEx::SetDropHeight(int height)
{
    m_dropHeight = height;
    // An open window keeps its corner and width; otherwise the height is used at the next opening.
    if (m_dropWnd) {
        const RECT rc = m_dropWnd->GetWindowRect();
        m_dropWnd->MoveWindow(static_cast<int>(rc.left), static_cast<int>(rc.top), RectWidth(rc), height);
    }
}

// Copies the item's text into the edit and closes the list; an index outside the items empties the
// edit. The change is announced by hand with the edit as sender, so listeners hear of a pick as
// they do of typing. Releasing the button comes last because it closes the window.
void CComboEx::SelectItem(int index)
{
    SetEditText(GetItemText(index));
    if (m_pManager && m_edit)
        m_pManager->SendNotify(m_edit, DUI_MSGTYPE_TEXTCHANGED);
    if (m_drop)
        m_drop->Selected(false);
}

// Only tells the listeners; m_items stays as it is until they change it. The last argument queues
// the notification, so a listener can rebuild the rows after the click on one of them has ended.
void CComboEx::SendDeleteClicked(int index)
{
    if (m_pManager && m_edit)
        m_pManager->SendNotify(m_edit, L"ComboEx_ClickedButton", static_cast<WPARAM>(index), 0, true);
}

// Compares exactly. Among equal texts the first wins, and typed text that is no item gives -1.
int CComboEx::IndexOfEditText() const
{
    const std::wstring text = GetEditText();
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].text == text)
            return static_cast<int>(i);
    return -1;
}

// Callers make sure that m_dropWnd is set.
void CComboEx::Rebuild(int selection)
{
    m_dropWnd->FillList(m_items, selection, m_deleteImage, m_itemHeight, m_iconWidth, m_deleteWidth);
}

void CComboEx::OnOptionEvent(bool selected)
{
    if (!selected) {
        if (m_dropWnd) {
            // Cleared before Close, so that a call arriving during the close finds no window to
            // close a second time.
            CDropWnd* wnd = m_dropWnd;
            m_dropWnd = nullptr;
            wnd->Close(IDCANCEL);
        }
        return;
    }
    // An empty list has nothing to show: its window would be a line of the
    // border's height.
    if (m_items.empty()) {
        // The button already counts as selected here, so this enters the method again with false
        // before returning.
        m_drop->Selected(false);
        return;
    }
    if (!m_pManager)
        return;
    HWND owner = m_pManager->GetPaintWindow();
    RECT window;
    DuiLib::GetWindowRect(owner, &window);
    // m_rcItem is relative to the window, while the pop-up is placed on the screen: with the
    // window at (100, 50) and an item rectangle of left 20 and bottom 80, the list opens at (120,
    // 130).
    const int x = static_cast<int>(window.left + m_rcItem.left);
    const int y = static_cast<int>(window.top + m_rcItem.bottom);
    if (!m_dropWnd) {
        m_dropWnd = new CDropWnd(this);
        if (!m_dropWnd->Create(owner, L"DropWnd", WS_POPUP, WS_EX_TOOLWINDOW, x, y, GetWidth(), m_dropHeight)) {
            delete m_dropWnd;
            m_dropWnd = nullptr;
            return;
        }
        // Works only after Create, whose WM_CREATE makes the list.
        m_dropWnd->ApplyScrollBarStyle(m_scrollStyle);
    }
    // Opening selects the row whose text stands in the edit, if there is one.
    Rebuild(IndexOfEditText());
    m_dropWnd->MoveWindow(x, y, GetWidth(), m_dropHeight);
    m_dropWnd->ShowWindow(true, true);
}

void CComboEx::DropWndGone(CDropWnd* wnd)
{
    // The combo may have closed this window and opened another before the final message came; the
    // newer pointer must stay.
    if (m_dropWnd == wnd)
        m_dropWnd = nullptr;
}

} // namespace DuiLib
