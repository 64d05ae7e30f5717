// What a signed-in client's windows show of other people, read as a user
// sees them, for the peers of the end-to-end tests: the presence and the
// head picture of a person in the frequent-contact list, the recent list and
// an open user card.
//
// User-interface thread only.
#pragma once

#include <string>

namespace DuiLib {
class CMainFrame;
}

namespace ZelkTest {

// The commands, each answered with one line (key is a user id):
//   FREQUENT 0 0     → FREQUENT <rows>   (the contacts page with its frequent contacts)
//   PRESENCE 0 <id>  → PRESENCE <state>  (the state his frequent-contact row shows; -9 no row)
//   CARD 0 <id>      → CARD <0|1>        (opens his user card and keeps it open)
//   TRAY 0 <3|0>     → TRAY 1            (the tray menu's "offline" or "online")
//   GREY 0 <id>      → GREY <1|0|-1>     (his recent node's picture is grey, in colour, none)
//   HEAD 0 <id>      → HEAD <JSON {row, recent, card}> (the colour in the middle of
//                                         the picture each place shows, "" when none)
//   MYGROUPS 0 0     → MYGROUPS <rows>   (the contacts page with "我的群组")
//   MYGROUP 0 <gid>  → MYGROUP <1|0>     (the group has a row in the list shown now)
// False when command is none of them.
bool RunPeopleCommand(DuiLib::CMainFrame& main, const std::string& command, int type, int key);

// Closes the cards CARD opened (before the main window goes).
void ClosePeopleCards();

} // namespace ZelkTest
