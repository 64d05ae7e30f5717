/*
 * Turns the server's JSON tab rules into modules and keeps two bars of controls for them. Each
 * control is named with its bar's prefix plus the module key, and that name is the only link back
 * to it: adding builds it, and a later icon is routed by it. Icons can therefore arrive after the
 * controls exist. A bar the skin lacks is null, and calls for it do nothing.
 */
#include "main/notices/ModuleBars.h"

#include "common/OutsideJson.h"
#include "common/StringHelper.h"
#include "main/CustomControls.h"

#include <json/json.h>

#include <glog/logging.h>

#include <cctype>
#include <cwchar>

namespace DuiLib {

namespace {

const wchar_t kInlinePrefix[] = L"InlinePage_";
const wchar_t kXaroPrefix[] = L"Xaro_";

// The name must go on past the prefix, so that a key is left after cutting: "Xaro_crm" passes,
// "Xaro_" alone doesn't.
bool StartsWithLonger(const std::wstring& name, const std::wstring& prefix)
{
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// Accepts the scheme in any letter case, but needs at least one character after it. The schemes
// passed to the lambda must be lower case, since only the address is lowered. The cast to unsigned
// char matters because tolower is undefined for negative values.
bool IsWebUrl(const std::string& url)
{
    auto starts = [&url](const char* scheme) {
        const size_t n = std::char_traits<char>::length(scheme);
        if (url.size() <= n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
                return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

// Drops the query and fragment, which can carry tokens or personal data, before an address goes
// into the log: "a/b?t=1#x" becomes "a/b".
std::string UrlForLog(const std::string& url)
{
    const size_t end = url.find_first_of("?#");
    return end == std::string::npos ? url : url.substr(0, end);
}

// Text that doesn't parse, or has no modules array, gives an empty list. A single entry that is no
// object or has another type is skipped without losing the rest, and the results keep the order of
// the JSON.
std::vector<ParsedTabRule> ParseTabRules(const std::string& json)
{
    std::vector<ParsedTabRule> rules;
    Json::Value root;
    if (!Zelk::ParseJsonObject(json, root))
        return rules;
    const Json::Value& modules = Zelk::JsonMember(root, "modules");
    if (!modules.isArray())
        return rules;
    for (const Json::Value& m : modules) {
        if (!m.isObject())
            continue;
        const int type = Zelk::MemberInt(m, "type");
        const Json::Value& label = Zelk::JsonMember(m, "label");
        const std::string code = Zelk::MemberText(m, "moduleCode");
        const std::string zh = Zelk::MemberText(label, "zh_CN");
        const std::string url = Zelk::MemberText(m, "moduleUrl");
        const std::string icon = Zelk::MemberText(m, "iconUrl");
        const std::string appCode = Zelk::MemberText(m, "moduleAppCode");
        LOG(INFO) << "接收页签规则： type=" << type << " moduleCode='" << code << "' Label.zh_CN='" << zh
                  << "' moduleUrl='" << UrlForLog(url) << "' iconUrl='" << UrlForLog(icon) << "' moduleAppCode='"
                  << appCode << "'";
        if (type != 1 && type != 2)
            continue;
        ParsedTabRule rule;
        // The app code is preferred as the key and the module code is the fallback: "A7" with "m1"
        // gives "A7", an empty app code gives "m1".
        rule.key = appCode.empty() ? code : appCode;
        TabModule& t = rule.module;
        t.type = type;
        t.moduleCode = Zelk::AnsiToWide(code);
        t.moduleAppCode = Zelk::AnsiToWide(appCode);
        t.labelEn = Zelk::AnsiToWide(Zelk::MemberText(label, "en"));
        t.labelZhCN = Zelk::Utf8ToWide(zh);
        // Another kind of address is left out of the module, but the rule itself stays, so its tab
        // can still appear. The icon address is handled the same way.
        if (IsWebUrl(url))
            t.moduleUrl = Zelk::Utf8ToWide(url);
        else if (!url.empty())
            LOG(WARNING) << "[ParseTabRules]==>module " << rule.key << " has an address that is not http(s)";
        if (IsWebUrl(icon))
            t.iconUrl = Zelk::AnsiToWide(icon);
        else if (!icon.empty())
            LOG(WARNING) << "[ParseTabRules]==>module " << rule.key << " has an icon address that is not http(s)";
        rules.push_back(std::move(rule));
    }
    return rules;
}

// When two rules share a key, the later one replaces the earlier.
TabModuleMap TabModulesOf(const std::vector<ParsedTabRule>& rules)
{
    TabModuleMap map;
    for (const ParsedTabRule& r : rules)
        map[r.key] = r.module;
    return map;
}

// ---- the bars -----------------------------------------------------------------------------

CModuleBars::CModuleBars(CPaintManagerUI& pm)
    : m_pm(pm), m_inlinePageBar(dynamic_cast<CContainerUI*>(pm.FindControl(L"VLayoutInlinePage"))),
      m_xaroBar(dynamic_cast<CContainerUI*>(pm.FindControl(L"VLayoutXaro")))
{
}

void CModuleBars::Clear()
{
    if (m_inlinePageBar)
        m_inlinePageBar->RemoveAll();
    if (m_xaroBar) {
        m_xaroBar->RemoveAll();
        // The height follows the button count, so it has to be reset too, or the emptied bar would
        // keep its space.
        m_xaroBar->SetFixedHeight(0);
    }
}

void CModuleBars::AddInlinePageOption(const std::wstring& key, const std::wstring& iconPath,
                                      const std::wstring& label, const std::wstring&)
{
    // A key already in the bar is ignored: the existing option keeps its label and icon. A new
    // icon has to go through SetInlinePageIcon.
    if (!m_inlinePageBar || m_pm.FindSubControlByName(m_inlinePageBar, kInlinePrefix + key))
        return;
    auto* layout = new CHorizontalLayoutUI;
    layout->SetName(L"HLayoutOptionParent");
    layout->SetInset(MakeRect(1, 7, 1, 0));
    layout->SetFixedHeight(50);
    auto* option = new COptionNumUI;
    option->SetName(kInlinePrefix + key);
    // The target is a 26 by 26 square (14 to 40, 5 to 31). SetInlinePageIcon repeats these
    // numbers, so change both together or the icon will jump when replaced.
    const std::wstring image = L"file='" + iconPath + L"' dest='14,5,40,31'";
    option->SetNormalImage(image);
    // Uses the same picture for both states, so the icon doesn't vanish when the option is
    // selected.
    option->SetSelectedImage(image);
    option->SetFont(7);
    option->SetTextColor(0xFFFFFFFF);
    // Options in one group exclude each other, so selecting a page deselects the previous one.
    option->SetGroup(L"app_group");
    option->SetToolTip(label);
    option->SetText(label);
    // The label starts at 43, just right of the icon's edge at 40.
    option->SetTextPadding(MakeRect(43, 0, 0, 8));
    SetLabelTextAlign(option, L"left");
    m_inlinePageBar->Add(layout);
    layout->Add(option);
    LOG(INFO) << "TTTTTTTTTTTT=====" << Zelk::WideToUtf8(iconPath) << " " << Zelk::WideToUtf8(label);
}

void CModuleBars::SetInlinePageIcon(const std::wstring& key, const std::wstring& iconPath)
{
    if (!m_inlinePageBar)
        return;
    auto* option = dynamic_cast<COptionUI*>(m_pm.FindSubControlByName(m_inlinePageBar, kInlinePrefix + key));
    if (!option)
        return;
    const std::wstring image = L"file='" + iconPath + L"' dest='14,5,40,31'";
    option->SetNormalImage(image);
    option->SetSelectedImage(image);
}

void CModuleBars::AddXaroButton(const std::wstring& key, const std::wstring& iconPath, const std::wstring& label,
                                const std::wstring&)
{
    if (!m_xaroBar)
        return;
    auto* button = new CXaroButtonUI;
    button->SetFixedHeight(38);
    button->SetFont(7);
    button->SetTextColor(0xFFFFFFFF);
    button->SetName(kXaroPrefix + key);
    button->SetTextPadding(MakeRect(50, 0, 10, 0));
    button->SetText(label);
    button->SetToolTip(label);
    button->SetAttribute(L"endellipsis", L"true");
    SetLabelTextAlign(button, L"left");
    m_xaroBar->Add(button);
    // Must follow the Add, so that the new button is counted: three buttons make 3 * 38 = 114. The
    // factor has to match the button's fixed height above.
    m_xaroBar->SetFixedHeight(m_xaroBar->GetCount() * 38);
    // SetXaroIcon finds the button by name inside the bar, so it works only once the button has
    // been added.
    SetXaroIcon(key, iconPath);
}

void CModuleBars::SetXaroIcon(const std::wstring& key, const std::wstring& iconPath)
{
    if (!m_xaroBar)
        return;
    auto* button = dynamic_cast<CButtonUI*>(m_pm.FindSubControlByName(m_xaroBar, kXaroPrefix + key));
    // The icon fills 26 to 44 across, which leaves a gap of 6 before the label's padding of 50.
    if (button)
        button->SetNormalImage(L"file='" + iconPath + L"' dest='26,11,44,27'");
}

// Cuts the prefix off to get the key, which the setter joins to the same prefix again to find the
// control: "Xaro_crm" ends up as SetXaroIcon with "crm". Names with neither prefix are ignored.
void CModuleBars::SetIconOf(const std::wstring& controlName, const std::wstring& path)
{
    if (StartsWithLonger(controlName, kInlinePrefix))
        SetInlinePageIcon(controlName.substr(wcslen(kInlinePrefix)), path);
    else if (StartsWithLonger(controlName, kXaroPrefix))
        SetXaroIcon(controlName.substr(wcslen(kXaroPrefix)), path);
}

} // namespace DuiLib
