// The composer's tool bar: which groups a session shows, the font bar and
// the composer font it saves, the colour chooser, faces, pictures, the screen
// capture, adding people, the receipt option and the pop-up menus (reminders,
// capture, send key, quick replies). User-interface thread only.
#include "main/session_frame/MsgSessionFrame.h"

#include "main/FileDialogEx.h"
#include "main/MainFrameMessages.h"
#include "main/SessionSharedImage.h"
#include "main/session_frame/content/ChatFileTexts.h"
#include "main/session_frame/input/FaceFrame.h"
#include "main/session_label/SessionKey.h"

#include "common/OutsideJson.h"
#include "common/StringHelper.h"

#include <duilib/UIMenu.h>

#include <glog/logging.h>

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>

namespace DuiLib {

namespace {

// Composer heights are held in twips: 240 twips are 12 points.
constexpr int kTwipsPerPoint = 20;
// Serves only to choose the side on which OpenMenu unfolds a menu. It does not set the height of
// the menu itself.
constexpr int kMenuHeight = 60;
// Used twice, for the height of each row and for how far QuickReplyMenuPlace lifts the anchor. The
// two must agree, or a menu opened above the mouse would sit too high or too low.
constexpr int kQuickReplyRowHeight = 30;
constexpr int kQuickReplyWidth = 200;
// More replies than this open the menu above the mouse.
constexpr int kQuickRepliesBelow = 5;
const wchar_t kCheckPicture[] = L"file='main/image/session/btn_sel.png' dest_center='0,0,18,18'";

// Marks one of a menu's two choices and clears the other.
void MarkChoice(CMenuWnd* menu, const wchar_t* chosen, const wchar_t* other)
{
    // Both items are visited in one pass, so a mark left on the other choice is always cleared. An
    // item the skin lacks is skipped, as is a missing "lab_sel" picture inside one.
    const std::pair<const wchar_t*, bool> items[] = {{chosen, true}, {other, false}};
    for (const auto& item : items) {
        CMenuElementUI* element = menu->FindMenuItem(item.first);
        if (!element)
            continue;
        element->Select(item.second, false);
        if (CControlUI* check = element->FindSubControl(L"lab_sel"))
            check->SetBkImage(item.second ? kCheckPicture : L"");
    }
}

} // namespace

// ---- arrangement -----------------------------------------------------------------------

void CMsgSessionFrame::ArrangeComposerToolbar()
{
    // The five groups are needed together. If the skin lacks one, the whole arrangement is
    // skipped, including the receipt option at the end.
    CControlUI* forbid = FindControl(L"hor_session_forbid");
    CControlUI* addPerson = FindControl(L"hor_session_addperson");
    CControlUI* report = FindControl(L"hor_session_msg_report");
    CControlUI* quick = FindControl(L"hor_faster_msg");
    CControlUI* history = FindControl(L"hor_read_file_history");
    if (!forbid || !addPerson || !report || !quick || !history)
        return;
    // Each case changes only the controls it names. Whatever a case does not mention keeps the
    // visibility the skin gave it.
    switch (m_sessionType) {
    case Zelk::kSessionP2P:
        forbid->SetVisible(false);
        // In the chat with the user's own other device, adding people, receipts, quick replies and
        // the file history are all hidden. Any other one-to-one chat shows the add-person group
        // and gives its button a tip.
        if (m_ownDevice) {
            for (CControlUI* group : {addPerson, report, quick, history})
                group->SetVisible(false);
        } else {
            addPerson->SetVisible(true);
            if (CControlUI* button = FindControl(L"btn_add_person"))
                button->SetToolTip(L"添加成员");
        }
        break;
    case Zelk::kSessionGroup:
        addPerson->SetVisible(false);
        break;
    case Zelk::kSessionDiscuss:
        if (CControlUI* button = FindControl(L"btn_add_person"))
            button->SetToolTip(L"添加成员");
        break;
    case Zelk::kSessionBroadcast:
    case Zelk::kSessionSms:
        // "ver_sepimm" is the same pane whose height ToggleFontBar changes.
        for (const wchar_t* name : {L"ver_sepimm", L"s_1", L"s_2"})
            if (CControlUI* control = FindControl(name))
                control->SetVisible(false);
        break;
    default:
        break;
    }
    Json::Value config;
    bool receipts = false;
    // The conditions run from left to right and each needs the one before: the option exists, the
    // configuration parses as an object, and its member reads as a boolean. If any fails, the
    // option keeps its present state instead of being switched off.
    if (dynamic_cast<COptionUI*>(FindControl(L"btn_msg_report")) &&
        Zelk::ParseJsonObject(LocalUserConfig(), config) &&
        Zelk::JsonToBool(Zelk::JsonMember(config, "bneedmsgreport"), receipts))
        SetReceiptOption(receipts);
}

void CMsgSessionFrame::SetReceiptOption(bool on)
{
    // The false argument tells DuiLib to change the option without raising a selection event, so
    // restoring a stored setting is not reported as a choice of the user.
    if (auto* option = dynamic_cast<COptionUI*>(FindControl(L"btn_msg_report")))
        option->Selected(on, false);
}

void CMsgSessionFrame::SetForbidState(bool remind)
{
    // The state is kept even when the button is missing, because ShowRemindMenu reads m_remind to
    // decide which of its items can be chosen.
    m_remind = remind;
    if (CControlUI* button = FindControl(L"btn_forbid"))
        button->SetBkImage(remind ? L"file='main/image/session/forbid_normal.png' "
                                  : L"file='main/image/session/forbid_hot.png' ");
}

// Returns true when the name belongs to the tool bar, even if the action itself was refused or
// cancelled. False tells the caller that the click is not one of these buttons and is still to be
// handled.
bool CMsgSessionFrame::OnToolbarClick(const std::wstring& name)
{
    if (name == L"btn_font")
        ToggleFontBar();
    else if (name == L"btn_colorbtn")
        OnBtnColor();
    else if (name == L"btn_screenshots")
        OnBtnScreenshots();
    else if (name == L"btn_screenshots_way")
        ShowScreenshotMenu();
    else if (name == L"btn_emotion")
        OnBtnEmotion();
    else if (name == L"btn_send_image")
        OnBtnSendImage();
    else if (name == L"btn_send_file") {
        // The session check for sending files is made here. OnBtnAddPerson and the pop-up menus
        // make the same check themselves.
        if (CanActInSession(true))
            OnBtnSendFile();
    } else if (name == L"btn_add_person")
        OnBtnAddPerson();
    else if (name == L"btn_forbid")
        ShowRemindMenu();
    else if (name == L"btn_send_msg_way")
        ShowSendKeyMenu();
    else if (name == L"btn_open_file_manager")
        ShowFileManagerWindow();
    else if (name == L"btn_msg_report")
        OnBtnMsgReport();
    else if (name == L"btn_faster_msg")
        ShowQuickReplyMenu();
    else
        return false;
    return true;
}

// ---- the font bar ----------------------------------------------------------------------

void CMsgSessionFrame::ToggleFontBar()
{
    CControlUI* pane = FindControl(L"ver_sepimm");
    if (!m_fontBar || !pane)
        return;
    // Visibility and height are read before anything changes, since the sign of the change depends
    // on the old state.
    const bool wasVisible = m_fontBar->IsVisible();
    const int h = m_fontBar->GetFixedHeight();
    const int change = wasVisible ? -h : h;
    m_fontBar->SetVisible(!wasVisible);
    // The pane's minimum, maximum and fixed heights move by the same amount. With a bar of 30 and
    // a pane fixed at 150, opening gives 180 and closing gives 150 again. Moving the fixed height
    // alone could leave it outside its own limits.
    pane->SetMinHeight(pane->GetMinHeight() + change);
    pane->SetMaxHeight(pane->GetMaxHeight() + change);
    pane->SetFixedHeight(pane->GetFixedHeight() + change);
    // The bar's controls are brought up to date only when it opens, so a format changed while it
    // was hidden shows correctly.
    if (!wasVisible)
        SyncFontBar();
}

void CMsgSessionFrame::OnBtnColor()
{
    uint32_t colour = 0;
    if (!m_services.chooseColour || !m_services.chooseColour(GetHWND(), colour))
        return;
    // Only the colour changes. The face, size and effects stay, and ApplyFontFormat then applies
    // and saves the complete format. A cancelled chooser returns earlier and leaves everything as
    // it was.
    m_composerFormat.color = colour;
    ApplyFontFormat();
}

void CMsgSessionFrame::ApplyFontFormat()
{
    // The format reaches the composer first, so a change takes effect in this window even without
    // a configuration store to save it in.
    ApplyComposerFormat();
    Quarn::IZelkConfigDB* config = m_stores.config;
    if (!config)
        return;
    const Zelk::ComposerFormat& f = m_composerFormat;
    config->SetFontName(Zelk::WideToUtf8(f.faceName).c_str());
    // The settings hold whole points, and the division drops the remainder. The added 5 lifts
    // heights that fall just short of a point: 235 twips give 240 / 20 = 12, while 234 give 239 /
    // 20 = 11.
    config->SetFontSize((f.heightTwips + 5) / kTwipsPerPoint);
    config->SetFontColor(static_cast<long>(f.color));
    // Bold, italic and underline are separate bits of one effects value, so each is masked out and
    // saved as its own setting.
    config->SetFontBold((f.effects & Zelk::kEffectBold) != 0);
    config->SetFontItalic((f.effects & Zelk::kEffectItalic) != 0);
    config->SetFontUnderLine((f.effects & Zelk::kEffectUnderline) != 0);
}

// ---- faces, pictures, capture ------------------------------------------------------------

void CMsgSessionFrame::OnBtnEmotion()
{
    CControlUI* button = FindControl(L"btn_emotion");
    if (!button)
        return;
    // The button's position is relative to the window, while the face window is placed on the
    // screen, so the corner is converted first.
    POINT corner{button->GetPos().left, button->GetPos().top};
    DuiLib::ClientToScreen(GetHWND(), &corner);
    ShowFaceDlg(GetHWND(), corner.x, corner.y);
}

void CMsgSessionFrame::OnBtnSendImage()
{
    CFileDialogEx dialog;
    // Making this window the owner keeps it disabled while the file dialog is open.
    dialog.m_ofn.hwndOwner = GetHWND();
    dialog.SetMultiSelect(true);
    dialog.SetFileBufferSize(1024);
    dialog.SetFilter(L"图像文件(*.bmp;*.jpg;*.jpeg;*.gif;*.png)\0*.bmp;*.jpg;*.jpeg;*.gif;*.png\0\0");
    if (!dialog.ShowOpenFileDlg() || !m_input)
        return;
    size_t pos = 0;
    // GetNextPathName moves pos on and sets it to npos after the last file. The loop depends on
    // that also for an empty path, where continue goes straight to the next call.
    while (pos != std::wstring::npos) {
        const std::wstring path = dialog.GetNextPathName(pos);
        if (path.empty())
            continue;
        // Animated pictures keep moving in the input; the rest are stills.
        if (QString::fromStdWString(Zelk::ExtensionOfPath(path)).compare(QStringLiteral(".gif"),
                                                                         Qt::CaseInsensitive) == 0)
            InsertImageOleObject(m_input, path);
        else
            InsertGifOleObject(m_input, path);
    }
    SetInputFocus();
}

void CMsgSessionFrame::OnBtnScreenshots()
{
    bool found = false;
    // The call must stand to the left of the second test, because it is what sets found. A setting
    // that was never stored counts as "do not hide".
    const bool hide = m_stores.config && m_stores.config->GetBoolValue("bIsScreenShotHide", found) && found;
    const HWND host = m_hParent;
    if (hide && host)
        DuiLib::ShowWindow(host, SW_HIDE);
    // Undoes the hiding above and must run on every way out after it, or the main window would
    // stay hidden. It does nothing when nothing was hidden.
    auto showHost = [&] {
        if (hide && host)
            DuiLib::ShowWindow(host, SW_SHOW);
    };
    if (!m_services.capture || !m_services.capture(GetHWND())) {
        showHost();
        return;
    }
    // The capture leaves its picture on the clipboard.
    const QImage picture = QGuiApplication::clipboard()->image();
    // path starts empty and doubles as the result: without a picture or an input it stays empty,
    // and the last step then leaves the foreground window and the focus alone.
    std::wstring path;
    if (!picture.isNull() && m_input && SaveImageWithGuidName(picture, m_imageCacheDir, path))
        InsertGifOleObject(m_input, path);
    // The main window comes back before this window is raised. In the other order it could end up
    // in front of the chat the picture was put into.
    showHost();
    if (!path.empty()) {
        DuiLib::SetForegroundWindow(GetHWND());
        SetInputFocus();
    }
}

// ---- people, receipts, the file manager ---------------------------------------------------

void CMsgSessionFrame::OnBtnAddPerson()
{
    if (!CanActInSession(true))
        return;
    // The main window owns the discussion and member windows.
    if ((m_sessionType == Zelk::kSessionP2P || m_sessionType == Zelk::kSessionDiscuss) && m_hParent &&
        win::IsWindow(m_hParent))
        win::PostMessage(m_hParent, UM_ADD_SESSION_MEMBER, static_cast<WPARAM>(m_sessionType),
                         static_cast<LPARAM>(m_key));
}

void CMsgSessionFrame::OnBtnMsgReport()
{
    auto* option = dynamic_cast<COptionUI*>(FindControl(L"btn_msg_report"));
    if (!option || !m_hParent || !win::IsWindow(m_hParent))
        return;
    // The option's state at this moment picks the message. The session travels in the same two
    // parameters as in OnBtnAddPerson, and nothing is stored here.
    win::PostMessage(m_hParent, option->IsSelected() ? UM_MSG_REPORT_ON : UM_MSG_REPORT_OFF,
                     static_cast<WPARAM>(m_sessionType), static_cast<LPARAM>(m_key));
}

void CMsgSessionFrame::ShowFileManagerWindow()
{
    if (!m_fileManager || !m_fileManager->GetHWND())
        return;
    // A file manager that is already open is only brought to the front, so it stays where the user
    // put it. It is centred only when it was hidden.
    if (m_fileManager->IsVisible()) {
        DuiLib::SetForegroundWindow(m_fileManager->GetHWND());
        return;
    }
    m_fileManager->CenterWindow();
    m_fileManager->ShowWindow(true, true);
}

// ---- menus -------------------------------------------------------------------------------

CMenuWnd* CMsgSessionFrame::OpenMenu(const wchar_t* skin, int width, POINT at, DWORD alignment)
{
    // An alignment of 0 means "work it out from the point and the menu's size". The menu window is
    // not deleted here, and the callers use the returned pointer only to fill in or mark items
    // right after opening.
    auto* menu = new CMenuWnd;
    menu->Init(nullptr, skin, at, &m_PaintManager, nullptr,
               alignment ? alignment : static_cast<DWORD>(CalcMenuAlign(kMenuHeight, width, at)));
    return menu;
}

POINT CMsgSessionFrame::MousePosition()
{
    // Qt gives the cursor in screen coordinates, which is what the menus are placed by.
    const QPoint pos = QCursor::pos();
    return POINT{pos.x(), pos.y()};
}

void CMsgSessionFrame::ShowRemindMenu()
{
    if (!CanActInSession(true))
        return;
    CMenuWnd* menu = OpenMenu(L"main\\xml\\session\\ForbidMenu.xml", 150, MousePosition());
    // Only the choice that would change something is enabled: with reminders on, "Menu_Rev_Remind"
    // is disabled and "Menu_Rev_NoRemind" can be picked.
    if (CMenuElementUI* on = menu->FindMenuItem(L"Menu_Rev_Remind"))
        on->SetEnabled(!m_remind);
    if (CMenuElementUI* off = menu->FindMenuItem(L"Menu_Rev_NoRemind"))
        off->SetEnabled(m_remind);
}

void CMsgSessionFrame::ShowScreenshotMenu()
{
    if (!CanActInSession(true))
        return;
    CMenuWnd* menu = OpenMenu(L"main\\xml\\session\\ShotletMenu.xml", 150, MousePosition());
    bool found = false;
    // Reads the same setting in the same way as OnBtnScreenshots, so the marked item matches what
    // the next capture will do. Without a stored value "main_frame_show" is marked.
    const bool hide = m_stores.config && m_stores.config->GetBoolValue("bIsScreenShotHide", found) && found;
    if (hide)
        MarkChoice(menu, L"main_frame_hide", L"main_frame_show");
    else
        MarkChoice(menu, L"main_frame_show", L"main_frame_hide");
}

void CMsgSessionFrame::ShowSendKeyMenu()
{
    if (!CanActInSession(true))
        return;
    CMenuWnd* menu = OpenMenu(L"main\\xml\\session\\SendMsgMenu.xml", 200, MousePosition());
    bool found = false;
    // Here a missing value means true, unlike the capture setting: no store, or no stored value,
    // marks Ctrl+Enter. Only a stored false marks Enter. The call precedes the test of found
    // because it sets it.
    const bool ctrl = !m_stores.config || m_stores.config->GetBoolValue("bIsEnterCtrl", found) || !found;
    if (ctrl)
        MarkChoice(menu, L"send_msg_ctrl_enter", L"send_msg_enter");
    else
        MarkChoice(menu, L"send_msg_enter", L"send_msg_ctrl_enter");
}

DWORD CMsgSessionFrame::QuickReplyMenuPlace(POINT mouse, int count, POINT& anchor)
{
    // With the mouse at y = 800, five replies keep the anchor at 800 and the menu hangs below it.
    // Six replies lift it by 30 * (6 + 1) = 210 to 590. The extra row is the settings entry that
    // ShowQuickReplyMenu adds at the end.
    anchor = POINT{mouse.x + 5, mouse.y};
    if (count <= kQuickRepliesBelow)
        return eMenuAlignment_Left | eMenuAlignment_Top;
    anchor.y -= kQuickReplyRowHeight * (count + 1);
    return eMenuAlignment_Left | eMenuAlignment_Bottom;
}

CMenuElementUI* CMsgSessionFrame::MakeQuickReplyMenuItem(const std::wstring& name, const std::wstring& text,
                                                         bool selected)
{
    auto* element = new CMenuElementUI;
    element->SetName(name);
    element->SetFixedHeight(kQuickReplyRowHeight);
    element->SetFixedWidth(kQuickReplyWidth);
    auto* row = new CHorizontalLayoutUI;
    // The mark's label is added to every row, selected or not, so all texts start at the same
    // place. Its name is the one MarkChoice looks for in the other menus.
    auto* check = new CLabelUI;
    check->SetName(L"lab_sel");
    check->SetFixedWidth(30);
    if (selected)
        check->SetBkImage(kCheckPicture);
    auto* label = new CLabelUI;
    label->SetName(L"lab_msg");
    // Of the row's 200 units 30 go to the mark, so a long reply is cut with an ellipsis. The tool
    // tip carries the whole text.
    label->SetAttribute(L"endellipsis", L"true");
    label->SetText(text);
    label->SetToolTip(text);
    row->Add(check);
    row->Add(label);
    // Each control passes to the container it is added to, which destroys it later. The caller
    // must likewise add the returned element to a menu.
    element->Add(row);
    element->Select(selected, false);
    return element;
}

void CMsgSessionFrame::ShowQuickReplyMenu()
{
    if (!CanActInSession(true) || !m_stores.config)
        return;
    POINT anchor;
    // The number of replies is needed before the menu exists, because the anchor and the alignment
    // depend on it. The replies themselves are read once the menu is open.
    const DWORD alignment =
        QuickReplyMenuPlace(MousePosition(), m_stores.config->GetFasterReplyMessageCount(), anchor);
    CMenuWnd* menu = OpenMenu(L"main\\xml\\session\\FasterMsgMenu.xml", kQuickReplyWidth, anchor, alignment);
    CMenuUI* list = menu->GetMenuUI();
    if (!list)
        return;
    Quarn::ReplyMessageList replies;
    m_stores.config->GetFasterReplyMessageList(replies);
    // A row's name carries the reply's key_index, not its place in the list, so it still names the
    // same reply when the order changes.
    for (const Quarn::ReplyMessage& reply : replies)
        list->Add(MakeQuickReplyMenuItem(L"faster_msg_" + std::to_wstring(reply.key_index),
                                         Zelk::Utf8ToWide(reply.msg_value), reply.selected));
    auto* line = new CMenuElementUI;
    line->SetLine(true);
    line->SetFixedHeight(1);
    line->SetAttribute(L"linepadding", L"0,2,0,2");
    line->SetAttribute(L"linecolor", L"#FFE8E7E7");
    list->Add(line);
    list->Add(MakeQuickReplyMenuItem(L"fastermsgsetting", L"进行快捷回复菜单设置...", false));
    // The rows were added after the menu was opened, so its size has to be worked out again once
    // the last one is in.
    menu->ResizeMenu();
}

} // namespace DuiLib
