// The main window's two bars of web modules (inline pages and Xaro
// buttons), built from the corporation's tab rules ("zelk_tabs_4_pc").
#pragma once

#include <duilib/UIlib.h>

#include <map>
#include <string>
#include <vector>

namespace DuiLib {

// One tab rule as the work launcher keeps it.
struct TabModule {
    int type = 0; // 1 inline page, 2 Xaro
    std::wstring moduleCode;
    std::wstring moduleUrl;
    std::wstring moduleAppCode;
    std::wstring iconUrl;
    std::wstring labelEn;
    std::wstring labelZhCN;
    // Filled by the work launcher from the app of the module's key.
    int appId = 0;
    std::wstring badgeUrl;
};
using TabModuleMap = std::map<std::string, TabModule>;

// A rule of the setting, in the order of the setting, with its key.
struct ParsedTabRule {
    std::string key;
    TabModule module;
};

// The rules of type 1 and 2 (others are logged and left out). Addresses
// other than http and https are dropped (the module has no address, the
// icon no download). An unparsable text gives no rule.
std::vector<ParsedTabRule> ParseTabRules(const std::string& json);
// The map handed to the work launcher: a later rule of the same key wins.
TabModuleMap TabModulesOf(const std::vector<ParsedTabRule>& rules);
// An address for the log: without query and fragment.
std::string UrlForLog(const std::string& url);
bool IsWebUrl(const std::string& url);

class CModuleBars {
public:
    explicit CModuleBars(CPaintManagerUI& pm);

    void Clear();
    void AddInlinePageOption(const std::wstring& key, const std::wstring& iconPath, const std::wstring& label,
                             const std::wstring& url);
    void SetInlinePageIcon(const std::wstring& key, const std::wstring& iconPath);
    void AddXaroButton(const std::wstring& key, const std::wstring& iconPath, const std::wstring& label,
                       const std::wstring& url);
    void SetXaroIcon(const std::wstring& key, const std::wstring& iconPath);
    // The icon file of the named control (a downloaded module icon).
    void SetIconOf(const std::wstring& controlName, const std::wstring& path);

    CContainerUI* InlinePageBar() const { return m_inlinePageBar; }
    CContainerUI* XaroBar() const { return m_xaroBar; }

private:
    CPaintManagerUI& m_pm;
    CContainerUI* m_inlinePageBar;
    CContainerUI* m_xaroBar;
};

} // namespace DuiLib
