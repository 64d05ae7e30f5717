/*
 * Builds the message shown to the user from the paths of store files that were set aside as
 * damaged. Each path is cut to its file name and looked up in a fixed table; the wording goes into
 * lists without duplicates, and two flags record whether defaults or a new sign-in apply. The
 * sentences are then added in a fixed order, each optional one only when its list or flag is set.
 */
#include "login/DamagedStores.h"

#include "common/StringHelper.h"

#include <algorithm>

namespace Zelk {

namespace {

enum class Comes { FromServer, Defaults, SignInAgain, Nothing };

// The server sentence depends on back being non-null, not on comes, so a FromServer row needs its
// back text.
struct StoreWords {
    const char* file;
    const wchar_t* what;
    Comes comes;
    const wchar_t* back; // what the server gives again
};

const StoreWords kStores[] = {
    {"immsgexe.db", L"消息记录", Comes::FromServer, L"消息"},
    {"immsgreport.db", L"消息回执", Comes::FromServer, L"消息回执"},
    {"imroster.db", L"通讯录", Comes::FromServer, L"通讯录"},
    {"appmanager.db", L"应用列表", Comes::FromServer, L"应用列表"},
    {"Config.db", L"本机设置", Comes::Defaults, nullptr},
    {"login.db", L"登录记录", Comes::SignInAgain, nullptr},
};

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const StoreWords* WordsOf(const std::string& setAsideName)
{
    for (const StoreWords& store : kStores) {
        // "login.db.damaged-1" matches the login.db row; a plain "login.db" matches none. Case
        // counts.
        const std::string prefix = std::string(store.file) + ".damaged-";
        if (setAsideName.compare(0, prefix.size(), prefix) == 0)
            return &store;
    }
    return nullptr;
}

void Append(std::vector<std::wstring>& list, const std::wstring& item)
{
    // First-seen order is kept. Two damaged copies of one store give its description once but list
    // both file names.
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

std::wstring Joined(const std::vector<std::wstring>& list, const wchar_t* separator)
{
    std::wstring text;
    for (const std::wstring& item : list) {
        if (!text.empty())
            text += separator;
        text += item;
    }
    return text;
}

} // namespace

std::wstring DamagedStoresText(const std::vector<std::string>& setAsideFiles)
{
    std::vector<std::wstring> what, names, back;
    bool defaults = false;
    bool signInAgain = false;
    for (const std::string& path : setAsideFiles) {
        const std::string name = NameOf(path);
        if (name.empty())
            continue;
        const StoreWords* store = WordsOf(name);
        // A name outside the table stands for itself, so the file is still reported, without any
        // promise of recovery.
        Append(what, store ? store->what : Utf8ToWide(name));
        Append(names, L"“" + Utf8ToWide(name) + L"”");
        if (store && store->back)
            Append(back, store->back);
        defaults = defaults || (store && store->comes == Comes::Defaults);
        signInAgain = signInAgain || (store && store->comes == Comes::SignInAgain);
    }
    if (what.empty())
        return std::wstring();
    // What it means for the user comes before the file names: the box shows
    // its first lines without scrolling.
    std::wstring text = L"本机保存的" + Joined(what, L"、") + L"文件已损坏，已换上新的文件。";
    if (!back.empty())
        text += L"您的" + Joined(back, L"、") + L"会从服务器重新获取。";
    if (defaults)
        text += L"本机设置已恢复为默认值。";
    if (signInAgain)
        text += L"请重新设置服务器后登录，您的消息不受影响。";
    text += L"损坏的文件已改名为" + Joined(names, L"、") + L"，留在原来的文件夹中。";
    return text;
}

} // namespace Zelk
