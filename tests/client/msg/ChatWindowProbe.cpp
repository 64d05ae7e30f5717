/*
 * Drives the chat windows of a running main frame as a user would and reads back what they show
 * and what was stored. Window calls look their window up anew by session type and key, so no
 * pointer is kept that a closed window would leave dangling. A session is opened first, which
 * waits for its message page; typing, pressing Enter and reading the page then work on that
 * window, and a missing window gives false or an empty result. Page reads take a detour: a script
 * runs in the page, its answer is written to the program log, and a log sink picks it out by its
 * tag.
 */
#include "ChatWindowProbe.h"

#include "ChainTestSupport.h"

#include "ZelkUIChatMsg.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "main/MainFrame.h"
#include "main/MainFrameMessages.h"
#include "main/filemanager/FileManagerFrame.h"
#include "main/SessionSharedImage.h"
#include "main/session_frame/MsgSessionFrame.h"
#include "main/session_label/SessionLayout.h"
#include "main/session_label/SessionTab.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <cef/CEFUI.h>
#include <win/MessageWindow.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QWidget>

#include <glog/logging.h>

#include <algorithm>
#include <mutex>

using namespace DuiLib;

namespace ZelkTest {

namespace {

// The face picker's message to the chat window: lParam the face index 0..99.
constexpr UINT kFaceSelected = 0x1110;

CSessionTab* TabOf(CMainFrame& main) { return CSessionTab::ForPaintManager(&main.GetPaintManager()); }

} // namespace

// The page's log lines ("==>JsLog:" and the text) as the chat window writes
// them, kept for the reads that wait for them.
class ChatWindowProbe::PageLog : public google::LogSink {
public:
    static constexpr const char* kPrefix = "==>JsLog:";

    // glog keeps just the pointer and passes it the whole process's log messages, so the sink has
    // to be removed before it is destroyed.
    PageLog() { google::AddLogSink(this); }
    ~PageLog() override { google::RemoveLogSink(this); }

    void send(google::LogSeverity, const char*, const char*, int, const struct ::tm*, const char* message,
              size_t length) override
    {
        // The message comes with a length and need not end in a zero, hence the explicit length.
        // From "==>JsLog:{"k":"a","v":3}" only the JSON after the prefix is kept.
        const std::string line(message, length);
        const size_t at = line.find(kPrefix);
        if (at == std::string::npos)
            return;
        // Log messages can come from whichever thread is logging, while Take() reads on the
        // caller's.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line.substr(at + std::char_traits<char>::length(kPrefix)));
    }

    // The value of the read tagged tag, once it came.
    bool Take(const std::string& tag, Json::Value& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& line : m_lines) {
            Json::Value object;
            Json::Reader reader;
            // The page also logs text that is not JSON or has another tag; such lines are passed
            // over. The object check comes before the member access, which jsoncpp allows on
            // objects only.
            if (reader.parse(line, object, false) && object.isObject() && object["k"].asString() == tag) {
                value = object["v"];
                // Drops the other lines too, which keeps the list from growing; this suits one
                // read at a time. The clearing also ends the life of line, so the loop must be
                // left right after it.
                m_lines.clear();
                return true;
            }
        }
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

ChatWindowProbe::ChatWindowProbe(CMainFrame& main) : m_main(main), m_log(new PageLog) {}

// Defined here because PageLog is a complete type only in this file, and an owning smart pointer
// needs that to delete it.
ChatWindowProbe::~ChatWindowProbe() = default;

// Null when the tab, its layout or the session's frame is missing. The dynamic_cast goes across
// from the session interface to the window class and also gives null for a frame that is no
// WindowImplBase.
WindowImplBase* ChatWindowProbe::ChatWindow(int type, int key) const
{
    CSessionTab* tab = TabOf(m_main);
    CSessionLayoutUI* layout = tab ? tab->Layout() : nullptr;
    Zelk::ISessionFrame* frame = layout ? layout->FindSessionFrame(type, key) : nullptr;
    return dynamic_cast<WindowImplBase*>(frame);
}

// Needs the browser as well as the loaded flag, because ReadPage() runs its scripts through the
// browser.
bool ChatWindowProbe::PageLoaded(int type, int key) const
{
    WindowImplBase* window = ChatWindow(type, key);
    auto* page = window ? dynamic_cast<CCEFUI*>(window->GetPaintManager().FindControl(L"ie_recv_msg")) : nullptr;
    return page && page->IsPageLoaded() && page->GetBrowser();
}

bool ChatWindowProbe::WaitForPage(int type, int key)
{
    return WaitUntil([&] { return PageLoaded(type, key); });
}

// Type travels in wParam and key in lParam; the result says whether the page was loaded in time,
// not just that the message was sent.
bool ChatWindowProbe::OpenFromContacts(int type, int key)
{
    win::SendMessage(m_main.GetHWND(), UM_OPEN_SESSION, static_cast<WPARAM>(type), static_cast<LPARAM>(key));
    return WaitForPage(type, key);
}

bool ChatWindowProbe::OpenFromRecent(int type, int key)
{
    // The session may still be on its way to this client (a peer's first
    // message): the node is waited for as the page is.
    CSessionTab* tab = nullptr;
    // Both pointers live outside the lambda because the last round's values are used after the
    // wait. The tab is looked up anew in each round, as it or its recent list may not be there
    // yet.
    CTreeElementUI* node = nullptr;
    WaitUntil([&] {
        tab = TabOf(m_main);
        node = tab && tab->Recent() && tab->Recent()->Tree() ? tab->Recent()->FindItem(type, key) : nullptr;
        return node != nullptr;
    });
    if (!node)
        return false;
    // As a click on the node: selected with its notification.
    tab->Recent()->Tree()->SelectNode(node, true, true);
    // Lets the events that follow from the selection run before the page is waited for.
    zelktest::Pump(5);
    return WaitForPage(type, key);
}

// Puts the items into the input in order, for example ["hi ", {"face": 3}, {"picture":
// "/tmp/a.png"}]. It stops with false at the first item that cannot be placed; the items before it
// stay in the input.
bool ChatWindowProbe::Type(int type, int key, const Json::Value& items)
{
    WindowImplBase* window = ChatWindow(type, key);
    auto* input = window ? dynamic_cast<CRichEditUI*>(window->GetPaintManager().FindControl(L"rich_send")) : nullptr;
    if (!input || !items.isArray())
        return false;
    input->SetFocus();
    for (const Json::Value& item : items) {
        // Moves the caret to the end with nothing selected, so that an item is added after the
        // earlier ones and does not replace them.
        input->SetSel(-1, -1);
        if (item.isString()) {
            input->ReplaceSel(Zelk::Utf8ToWide(item.asString()));
        } else if (item.isObject() && item["face"].isInt()) {
            const int number = item["face"].asInt();
            // The object count before the message shows afterwards whether the window put the face
            // in.
            const int objects = input->GetObjectCount();
            // Faces are numbered from 1 in the items and from 0 in the message: face 3 is sent as
            // 2, so 1 to 100 cover the range.
            win::SendMessage(window->GetHWND(), kFaceSelected, 0, static_cast<LPARAM>(number - 1));
            // A window that does not take the picker's message: the face goes
            // in as the input's own paste puts one, its picture file as its text.
            if (input->GetObjectCount() == objects) {
                // The picture files use the item's own number, so face 3 is 3.png here although
                // the message carried 2.
                const std::wstring picture =
                    CPaintManagerUI::GetInstancePath() + L"html/images/face/" + std::to_wstring(number) + L".png";
                InsertFaceOleObject(input, picture, picture);
            }
            // Exactly one new object is right for either way; none means the face is missing, two
            // that it went in twice.
            if (input->GetObjectCount() != objects + 1)
                return false;
        } else if (item.isObject() && item["picture"].isString()) {
            const int objects = input->GetObjectCount();
            InsertImageOleObject(input, Zelk::Utf8ToWide(item["picture"].asString()));
            if (input->GetObjectCount() != objects + 1)
                return false;
        } else {
            return false;
        }
        zelktest::Pump(5);
    }
    return true;
}

// An empty result can mean an empty input or no window.
std::wstring ChatWindowProbe::InputText(int type, int key) const
{
    WindowImplBase* window = ChatWindow(type, key);
    CControlUI* input = window ? window->GetPaintManager().FindControl(L"rich_send") : nullptr;
    return input ? input->GetText() : std::wstring();
}

// The pointer starts as null and is returned that way when the query does not fill it in, so
// callers test it before use.
Quarn::IZelkConfigDB* ProgramConfigStore()
{
    Quarn::IZelkConfigDB* config = nullptr;
    Quarn::QueryDataSource(Quarn::LoadDataSource(Zelk::WideToUtf8(Zelk::GetExeDir(true))), Quarn::IID_IZelkConfigDB,
                           config);
    return config;
}

// True means that the window was given the paths, not that a transfer has begun or finished.
// Windows other than CMsgSessionFrame give false.
bool ChatWindowProbe::SendFiles(int type, int key, const std::vector<std::wstring>& paths)
{
    auto* window = dynamic_cast<CMsgSessionFrame*>(ChatWindow(type, key));
    if (!window)
        return false;
    window->SendFiles(paths);
    zelktest::Pump(5);
    return true;
}

// A hidden label counts as no tip, even if it still holds text; SendHint() returns its label's
// text whether visible or not.
std::wstring ChatWindowProbe::BubbleTip(int type, int key) const
{
    WindowImplBase* window = ChatWindow(type, key);
    CControlUI* label = window ? window->GetPaintManager().FindControl(L"labe_bubbles_tip") : nullptr;
    return label && label->IsVisible() ? label->GetText() : std::wstring();
}

std::wstring ChatWindowProbe::SendHint(int type, int key) const
{
    WindowImplBase* window = ChatWindow(type, key);
    CControlUI* label = window ? window->GetPaintManager().FindControl(L"lab_send_hint") : nullptr;
    return label ? label->GetText() : std::wstring();
}

std::wstring ChatWindowProbe::ReceiveFolder()
{
    Quarn::IZelkConfigDB* config = ProgramConfigStore();
    return config ? Zelk::Utf8ToWide(config->GetReceiveFilePath()) : std::wstring();
}

Json::Value ChatWindowProbe::FileManagerItems(int type, int key) const
{
    Json::Value items(Json::arrayValue);
    auto* window = dynamic_cast<CMsgSessionFrame*>(ChatWindow(type, key));
    CFileManagerFrame* manager = window ? window->FileManager() : nullptr;
    auto* tree = manager ? manager->FindControl<CTreeLayoutUI>(L"tree_file_list") : nullptr;
    // The tree test in the loop condition lets a missing window, manager or tree end in an empty
    // array.
    for (int i = 0; tree && i < tree->GetNodeCount(); ++i) {
        CControlUI* node = tree->GetNodeAt(i);
        // Searches below this one node, since the rows use the same label names.
        auto text = [&](const wchar_t* name) {
            CControlUI* label = manager->GetPaintManager().FindSubControlByName(node, name);
            return label ? Zelk::WideToUtf8(label->GetText()) : std::string();
        };
        Json::Value item;
        item["name"] = text(L"label_file_name");
        item["status"] = text(L"label_file_status");
        items.append(item);
    }
    return items;
}

void ChatWindowProbe::ChooseReceiveFolder(const std::wstring& folder)
{
    if (Quarn::IZelkConfigDB* config = ProgramConfigStore())
        config->SetReceiveFilePath(Zelk::WideToUtf8(folder).c_str());
}

// PressEnter() sends Return without a modifier and counts on this setting to have that send the
// message. Without a config store nothing changes.
void ChatWindowProbe::ChooseEnterToSend()
{
    if (Quarn::IZelkConfigDB* config = ProgramConfigStore())
        config->SetBoolValue("bIsEnterCtrl", false);
}

// Sends the key events straight to the input's native widget, so they are handled before sendEvent
// returns and need no active window on the desktop. True says that the key was delivered, not that
// a message went out.
bool ChatWindowProbe::PressEnter(int type, int key)
{
    WindowImplBase* window = ChatWindow(type, key);
    auto* input = window ? dynamic_cast<CRichEditUI*>(window->GetPaintManager().FindControl(L"rich_send")) : nullptr;
    QWidget* native = input ? input->GetNativeWidget() : nullptr;
    if (!native)
        return false;
    native->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(native, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(native, &release);
    zelktest::Pump(5);
    return true;
}

// Evaluates a JavaScript expression in the page and returns its value as JSON. It may run more
// than once, so it should change nothing in the page. An expression that throws logs no answer,
// and the read ends with false after ms milliseconds.
bool ChatWindowProbe::ReadPage(int type, int key, const std::string& expression, Json::Value& value, int ms)
{
    // The window writes the page's log at INFO level.
    struct InfoLogging {
        // The threshold holds for the whole process, and glog drops messages below it before sinks
        // see them. The destructor puts the old value back on each way out of the read.
        int before = FLAGS_minloglevel;
        InfoLogging() { FLAGS_minloglevel = google::GLOG_INFO; }
        ~InfoLogging() { FLAGS_minloglevel = before; }
    } info;
    // A tag of its own for each read keeps a late answer to an earlier one from being taken for
    // this one.
    const std::string tag = "probe-read-" + std::to_string(++m_reads);
    // The expression stands after a return, so it cannot be a list of statements. For "1 + 2" the
    // page logs {"k":"probe-read-7","v":3}; an undefined value is left out by JSON.stringify and
    // arrives as null.
    const std::string script =
        "OnPrintLog(JSON.stringify({k: '" + tag + "', v: (function () { return (" + expression + "); })()}));";
    QElapsedTimer clock;
    clock.start();
    // Negative means not asked yet, so the first round asks at once. With ms at 10000 and no
    // answer, the script is run at about 0, 3, 6 and 9 seconds.
    qint64 askedAt = -1;
    while (clock.elapsed() < ms) {
        // The page's calls of one function are merged while they wait for
        // dispatch: one that was merged away is asked again.
        if (askedAt < 0 || clock.elapsed() - askedAt > 3000) {
            WindowImplBase* window = ChatWindow(type, key);
            auto* page =
                window ? dynamic_cast<CCEFUI*>(window->GetPaintManager().FindControl(L"ie_recv_msg")) : nullptr;
            // Without a browser no answer can come, so the read gives up at once instead of using
            // up its time.
            if (!page || !page->GetBrowser())
                return false;
            page->GetBrowser()->ExecuteJavaScript(script);
            askedAt = clock.elapsed();
        }
        if (m_log->Take(tag, value))
            return true;
        // The condition is never true, which makes this a pause of 20 ms between looks at the log.
        WaitUntil([] { return false; }, 20);
    }
    return false;
}

// Without a node the default RecentNode comes back, with found not set here. The tab needs no
// further check below, because an item can only have come from one.
ChatWindowProbe::RecentNode ChatWindowProbe::Recent(int type, int key) const
{
    RecentNode node;
    CSessionTab* tab = TabOf(m_main);
    CTreeElementUI* item = tab && tab->Recent() ? tab->Recent()->FindItem(type, key) : nullptr;
    if (!item)
        return node;
    node.found = true;
    if (CControlUI* title = item->FindSubControl(L"lab_title"))
        node.title = title->GetText();
    node.summary = tab->GetRecentItemContext(type, key);
    Quarn::SESSION_INFO record;
    // The newest index is filled in only when the tab has a record for the session; otherwise it
    // keeps its default.
    if (tab->FindRecentItem(type, key, record))
        node.newestIndex = record.maxMessageIndex;
    // A hidden count label may still hold an old number, so it is reported as an empty badge.
    if (CControlUI* count = item->FindSubControl(L"lab_count"))
        node.badge = count->IsVisible() ? count->GetText() : std::wstring();
    return node;
}

std::vector<Quarn::ChatMessage> ChatWindowProbe::Stored(int type, int key) const
{
    std::vector<Quarn::ChatMessage> messages;
    Zelk::ChatMsgKey conversation;
    conversation.msgType = type;
    conversation.typeId = key;
    Zelk::ZelkChatMsgHelper::GetInstance()->GetMessagesUpTo(conversation, 1e12, 500, messages);
    // Puts the messages in rising index order whatever order the helper gave them in; messages
    // with equal indexes have no fixed order among themselves.
    std::sort(messages.begin(), messages.end(),
              [](const Quarn::ChatMessage& a, const Quarn::ChatMessage& b) { return a.msg_idx < b.msg_idx; });
    return messages;
}

bool ChatWindowProbe::Screenshot(int type, int key, const std::string& path)
{
    WindowImplBase* window = ChatWindow(type, key);
    QWidget* widget = window ? window->GetWidget() : nullptr;
    if (!widget)
        return false;
    // Saving does not create folders, so the missing ones are made first. The image format follows
    // from the file name's ending.
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    return widget->grab().save(QString::fromStdString(path));
}

// Leaves out newestIndex, which is there for callers that use the node directly.
Json::Value ChatWindowProbe::ToJson(const RecentNode& node)
{
    Json::Value value;
    value["found"] = node.found;
    value["title"] = Zelk::WideToUtf8(node.title);
    value["summary"] = Zelk::WideToUtf8(node.summary);
    value["badge"] = Zelk::WideToUtf8(node.badge);
    return value;
}

Json::Value ChatWindowProbe::ToJson(const std::vector<Quarn::ChatMessage>& messages)
{
    // Created as an array so that no messages print as [] and not as null.
    Json::Value list(Json::arrayValue);
    for (const Quarn::ChatMessage& message : messages) {
        Json::Value row;
        row["idx"] = message.msg_idx;
        row["msgID"] = message.msgID;
        row["sender"] = message.sender;
        row["gid"] = message.msg_gid;
        row["flag"] = message.msgFlag;
        // The content bytes are passed on as one string; JSON inside them is not parsed.
        row["content"] = std::string(message.content.begin(), message.content.end());
        list.append(row);
    }
    return list;
}

} // namespace ZelkTest
