/*
 * Answers text commands of an end-to-end test by driving the main window and reading back what its
 * controls show. RunPeopleCommand picks a branch by the command's name, walks from the main window
 * through the contact list, the recent list or an open card to one control, and reports with Say.
 * The lookups pass null along, so a missing control turns into a fallback answer. Cards opened by
 * one command stay in a shared map for later ones until ClosePeopleCards empties it.
 */
#include "PeopleProbe.h"

#include "PeerOutput.h"

#include "main/MainFrame.h"
#include "main/contacts_list/ContactListCommon.h"
#include "main/contacts_list/ContactListFrame.h"
#include "main/contacts_list/ContactListManager.h"
#include "main/contacts_list/MainContactViews.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"
#include "main/session_label/RecentManager.h"
#include "main/session_label/SessionTab.h"
#include "myselfinforframe/PoppuUserInforFrame.h"

#include "ChainTestSupport.h"

#include <win/MessageWindow.h>

#include <QColor>
#include <QImage>
#include <QString>

#include <json/json.h>

#include <algorithm>
#include <map>
#include <memory>

using namespace DuiLib;

namespace ZelkTest {

namespace {

// The menu's choice (wParam: the registered message of the item's name).
constexpr UINT kMenuCommand = 1145;

// Owns the open cards by user id, so that HEAD can read a card that an earlier CARD opened.
std::map<int, std::unique_ptr<CPoppuUserInforFrame>>& Cards()
{
    static std::map<int, std::unique_ptr<CPoppuUserInforFrame>> cards;
    return cards;
}

CContactListManager* ContactList(CMainFrame& main)
{
    auto* views = dynamic_cast<CMainContactViews*>(main.GetContactViews());
    return views ? views->GetContactList() : nullptr;
}

// Null as soon as one step of the way is missing: list, frame, row or icon.
CStatusIconUI* FrequentRowIcon(CMainFrame& main, int userId)
{
    CContactListManager* list = ContactList(main);
    CContactListFrame* frame = list ? list->GetFrame() : nullptr;
    auto* row = frame ? dynamic_cast<CContainerUI*>(frame->FindRow(kContactFrequent, userId)) : nullptr;
    return row ? dynamic_cast<CStatusIconUI*>(frame->GetPaintManager().FindSubControlByName(row, L"status_icon"))
               : nullptr;
}

// The colour in the middle of the picture a file holds; "" for none.
std::string Middle(const std::wstring& path)
{
    if (path.empty())
        return std::string();
    const QImage image(QString::fromStdWString(path));
    // The middle is found by integer division: a picture 512 wide is read at column 256.
    return image.isNull() ? std::string() : image.pixelColor(image.width() / 2, image.height() / 2).name().toStdString();
}

// Whether a picture is grey (how an offline person is drawn; the default
// offline picture is a slightly bluish grey): 1 grey,
// 0 in colour, -1 no picture.
int Grey(const std::wstring& path)
{
    // Converting a null image gives a null image, so the check below still catches a file that
    // could not be read.
    const QImage image = QImage(QString::fromStdWString(path)).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts as coloured when its strongest and weakest channels differ by more
            // than 48: (120, 128, 150) differs by 30 and passes as grey, (200, 120, 120) differs
            // by 80 and ends the scan. Fully transparent pixels are skipped, as their colour is
            // not seen.
            if (c.alpha() > 0 && std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 48)
                return 0;
        }
    return 1;
}

// HEAD puts this text on its single answer line, where a line break would split the answer.
std::string OneLine(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

} // namespace

namespace {

// Shows the contacts page with one category of the contact list, as a click
// on it does; the list, or null when there is none.
CContactListManager* ShowContactCategory(CMainFrame& main, int category)
{
    CPaintManagerUI& pm = main.GetPaintManager();
    if (CControlUI* contacts = pm.FindControl(L"opt_contacts")) {
        pm.SendNotify(contacts, DUI_MSGTYPE_CLICK);
        pm.SendNotify(contacts, DUI_MSGTYPE_SELECTCHANGED);
    }
    zelktest::Pump(5);
    CContactListManager* list = ContactList(main);
    if (!list || !list->GetFrame())
        return nullptr;
    CListUI* categories = list->GetCategoryList();
    const std::wstring name = CContactListManager::kCategoryPrefix + std::to_wstring(category);
    for (int i = 0; categories && i < categories->GetCount(); ++i)
        if (categories->GetItemAt(i)->GetName() == name)
            categories->SelectItem(i, false, false);
    // Runs whether or not a row of that name was found above; selecting the row only marks it.
    list->ShowCategory(category);
    zelktest::Pump(5);
    return list;
}

} // namespace

bool RunPeopleCommand(CMainFrame& main, const std::string& command, int, int key)
{
    if (command == "FREQUENT" || command == "MYGROUPS") {
        CContactListManager* list =
            ShowContactCategory(main, command == "FREQUENT" ? kContactFrequent : kContactGroup);
        // True here means the command was recognised and answered, even with a failure; false is
        // left for unknown commands.
        if (!list) {
            Say("FAILED no contact list");
            return true;
        }
        Say(command + " " + std::to_string(list->GetFrame()->GetList()->GetCount()));
    } else if (command == "MYGROUP") {
        // Does not switch the page as MYGROUPS does, so the category shown before decides what is
        // searched.
        CContactListManager* list = ContactList(main);
        CContactListFrame* frame = list ? list->GetFrame() : nullptr;
        Say(std::string("MYGROUP ") + (frame && frame->FindRow(kContactGroup, key) ? "1" : "0"));
    } else if (command == "PRESENCE") {
        CStatusIconUI* icon = FrequentRowIcon(main, key);
        Say("PRESENCE " + std::to_string(icon ? icon->GetStatus() : -9));
    } else if (command == "CARD") {
        auto card = std::make_unique<CPoppuUserInforFrame>(key, main.GetHWND());
        const bool made = card->Create(main.GetHWND(), L"查看个人信息", 0x100, 0) != nullptr;
        if (made) {
            card->ShowWindow(true);
            // Kept only once the window was made; otherwise the card is destroyed at the end of
            // this branch.
            Cards()[key] = std::move(card);
        }
        Say(std::string("CARD ") + (made ? "1" : "0"));
    } else if (command == "TRAY") {
        // The tray menu's "offline" (3) or "online" (0), as the user picks it.
        const wchar_t* item = key == 3 ? L"traymenu_offline" : L"traymenu_online";
        // Sends the menu's choice directly, without opening the menu. Any key other than 3 picks
        // the online item.
        win::SendMessage(main.GetHWND(), kMenuCommand, static_cast<WPARAM>(RegisterWindowMessage(item)), 0);
        Say("TRAY 1");
    } else if (command == "GREY") {
        CSessionTab* tab = CSessionTab::ForPaintManager(&main.GetPaintManager());
        CTreeElementUI* node = tab && tab->Recent() ? tab->Recent()->FindItem(0, key) : nullptr;
        CControlUI* icon = node ? main.GetPaintManager().FindSubControlByName(node, L"lab_usericon") : nullptr;
        // -1 covers a missing node or icon as well as a picture that cannot be loaded.
        Say("GREY " + std::to_string(icon ? Grey(icon->GetBkImage()) : -1));
    } else if (command == "HEAD") {
        Json::Value out(Json::objectValue);
        CStatusIconUI* row = FrequentRowIcon(main, key);
        out["row"] = Middle(row ? row->GetIconFile() : std::wstring());
        CSessionTab* tab = CSessionTab::ForPaintManager(&main.GetPaintManager());
        CTreeElementUI* node = tab && tab->Recent() ? tab->Recent()->FindItem(0, key) : nullptr;
        CControlUI* recent = node ? main.GetPaintManager().FindSubControlByName(node, L"lab_usericon") : nullptr;
        out["recent"] = Middle(recent ? recent->GetBkImage() : std::wstring());
        // Looked up with find, because operator[] would insert a null card that ClosePeopleCards
        // then dereferences.
        const auto card = Cards().find(key);
        CStatusIconUI* cardIcon =
            card == Cards().end() ? nullptr : dynamic_cast<CStatusIconUI*>(card->second->FindControl(L"st_myselficon"));
        out["card"] = Middle(cardIcon ? cardIcon->GetIconFile() : std::wstring());
        Say("HEAD " + OneLine(out));
    } else {
        return false;
    }
    return true;
}

void ClosePeopleCards()
{
    for (auto& card : Cards())
        if (card.second->GetHWND())
            card.second->Close(1);
    // The card objects must outlive this pump, since messages from closing may still reach them;
    // hence the map is cleared last.
    zelktest::Pump(5);
    Cards().clear();
}

} // namespace ZelkTest
