// One signed-in client's windows driven and read as a user sees them:
// sessions opened from the contacts or the recent list, text and faces typed
// into a chat window's input, Enter pressed, and what the chat page, the
// recent list and the message store show. Both the end-to-end test (user001) and chat_window_peer (user002)
// drive their windows through it.
//
// User-interface thread only.
#pragma once

#include "ChainTestSupport.h"

#include <ZelkDataSource/IZelkConfigDB.h>
#include <ZelkDataSource/IZelkImmsgDB.h>
#include <duilib/UIlib.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

namespace DuiLib {
class CMainFrame;
}

namespace ZelkTest {

// The configuration store of the program's data-source library, the one the
// chat windows read (the main window opens it after sign-in when it is
// given as its store); null without the library.
Quarn::IZelkConfigDB* ProgramConfigStore();

class ChatWindowProbe {
public:
    explicit ChatWindowProbe(DuiLib::CMainFrame& main);
    ~ChatWindowProbe();
    ChatWindowProbe(const ChatWindowProbe&) = delete;
    ChatWindowProbe& operator=(const ChatWindowProbe&) = delete;

    // As a contact's "send message" does: the main window opens the session
    // (adding its recent node when it has none). True once its chat window's
    // page has loaded.
    bool OpenFromContacts(int type, int key);
    // Selects the session's node in the recent list once it is there; false
    // when no node comes or the page does not load.
    bool OpenFromRecent(int type, int key);

    DuiLib::CMainFrame& Main() const { return m_main; }

    // The chat window of the session, or null.
    DuiLib::WindowImplBase* ChatWindow(int type, int key) const;
    bool PageLoaded(int type, int key) const;

    // Puts items at the end of the input: a string is typed as text, an
    // object {"face": N} picks face N (1..100) as the face picker does, an
    // object {"picture": path} puts the picture in as a paste of it does.
    bool Type(int type, int key, const Json::Value& items);
    // The input's plain text (faces not included).
    std::wstring InputText(int type, int key) const;
    // The user's send key is Enter (the chat window's menu setting), in the
    // program's configuration store.
    void ChooseEnterToSend();
    // Presses Enter in the input.
    bool PressEnter(int type, int key);
    // Files sent from the chat window as its file button or a drop sends them.
    bool SendFiles(int type, int key, const std::vector<std::wstring>& paths);
    // The tip the window shows above its input; empty when none.
    std::wstring BubbleTip(int type, int key) const;
    // The send key the window tells beside its send button.
    std::wstring SendHint(int type, int key) const;
    // The folder received files are saved in ("接收" on a file card), and
    // choosing it as the settings do.
    static std::wstring ReceiveFolder();
    static void ChooseReceiveFolder(const std::wstring& folder);
    // The items of the window's file manager, newest first: [{name, status}].
    Json::Value FileManagerItems(int type, int key) const;

    // expression evaluated in the chat page; its value comes back through the
    // page's own log function. False when nothing came within ms.
    bool ReadPage(int type, int key, const std::string& expression, Json::Value& value, int ms = kWaitMs);

    // What the session's recent node shows.
    struct RecentNode {
        bool found = false;
        std::wstring title;
        std::wstring summary;
        std::wstring badge; // the unread count as shown; empty when hidden
        int newestIndex = 0; // the server index of the session's newest message the node knows
    };
    RecentNode Recent(int type, int key) const;
    // The session's stored messages, oldest first.
    std::vector<Quarn::ChatMessage> Stored(int type, int key) const;
    // The chat window drawn into a PNG file.
    bool Screenshot(int type, int key, const std::string& path);

    // The same as JSON, for the peer's report lines.
    static Json::Value ToJson(const RecentNode& node);
    static Json::Value ToJson(const std::vector<Quarn::ChatMessage>& messages);

private:
    class PageLog;
    bool WaitForPage(int type, int key);

    DuiLib::CMainFrame& m_main;
    std::unique_ptr<PageLog> m_log;
    int m_reads = 0;
};

} // namespace ZelkTest
