/*
 * Declares the object that answers questions about folders, database files, settings and the
 * current sign-in through the IZelkShareData interface. Settings and paths are computed on
 * request, while the sign-in values live in private fields behind a mutex. The private helpers
 * carry the shared work, so most public methods only name a key, a file or a field.
 */
#pragma once

#include <ZelkDataSource/IZelkShareData.h>

#include <mutex>

namespace Quarn {

// The folder name of an account ("account@server") below "Account", with
// separators, '%' and dot-only names escaped.
std::wstring AccountFolderName(const std::wstring& name);

// The mutex guards the fields only, not the settings file or the folders. Methods that build
// account paths read the fields through the locking getters and hold no lock while they touch the
// disk.
class CZelkShareData : public IZelkShareData {
public:
    CZelkShareData() = default;
    ~CZelkShareData() override = default;

    std::wstring GetImageCacheDir() override;
    std::wstring GetAppLogDir() override;
    std::wstring GetSoundCacheDir() override;
    std::wstring GetUserIconCacheDir() override;
    std::wstring GetFileCacheDir() override;
    std::wstring GetOtherCacheDir() override;
    std::wstring GetDbDir() override;
    std::wstring GetCorpDbDir() override;
    std::wstring GetCertsDir() override;
    std::wstring GetDataRootDir() override;
    std::wstring GetClientVersion() override;
    std::wstring GetShowVersion() override;
    int GetSessionWndTimeout() override;
    int GetMinSessionWndNum() override;
    int GetUploadThreadNum() override;
    int GetUploadHighThreadNum() override;
    int GetDownloadThreadNum() override;
    int GetDownloadHighThreadNum() override;
    std::wstring GetDefaultHost() override;
    std::wstring GetDefaultPort() override;
    std::wstring GetLoginDbPath() override;
    std::wstring GetConfigDbPath() override;
    std::wstring GetImmsgDbPath() override;
    std::wstring GetMsgReportDbPath() override;
    std::wstring GetRosterDbPath() override;
    std::wstring GetAppManagerDbPath() override;
    std::wstring GetDepartGidDbPath() override;
    std::wstring GetFaceImageDir() override;
    // Takes the bare account name; the server part is added from the stored server address.
    std::wstring GetAccountDirFor(const wchar_t* name) override;
    std::wstring GetAccountRootDir() override;
    std::wstring GetCurrentAccount() override;
    std::wstring GetCurrentAccountDir() override;
    bool GetLoginFlag() override;
    void SetLoginFlag(bool flag) override;
    void SetLoginInfo(const wchar_t* account, const wchar_t* password,
                      const wchar_t* serverAddress, int serverPort) override;
    std::wstring GetAccount() override;
    void SetAccount(const wchar_t* account) override;
    std::wstring GetPassword() override;
    std::wstring GetServerAddress() override;
    int GetServerPort() override;
    void SetExtraString1(const wchar_t* text) override;
    std::wstring GetExtraString1() override;
    void SetExtraString2(const wchar_t* text) override;
    std::wstring GetExtraString2() override;
    void SetExtraString3(const wchar_t* text) override;
    std::wstring GetExtraString3() override;
    void SetUserId(int userId) override;
    int GetUserId() override;
    void SetExtraString4(const wchar_t* text) override;
    std::wstring GetExtraString4() override;
    void SetExtraInt1(int value) override;
    int GetExtraInt1() override;
    void SetExtraString5(const wchar_t* text) override;
    std::wstring GetExtraString5() override;
    void SetExtraString6(const wchar_t* text) override;
    std::wstring GetExtraString6() override;
    void SetExtraString7(const wchar_t* text) override;
    std::wstring GetExtraString7() override;
    void SetExtraString8(const wchar_t* text) override;
    std::wstring GetExtraString8() override;
    // May be called before the user id is known; it then prepares spare keys unless the account's
    // folder already exists.
    void PrepareStoreKeys() override;

private:
    std::wstring SettingsFile() const;
    // The fallback also replaces a stored 0, so a setting read this way cannot be switched off
    // with 0.
    int ReadSettingNumber(const wchar_t* key, int fallback) const;
    std::wstring AccountSubDir(const wchar_t* name);
    std::wstring AccountDbFile(const wchar_t* file);
    // For databases used by all accounts; AccountDbFile is its counterpart for those of the
    // signed-in account.
    std::wstring SharedDbFile(const wchar_t* file);
    // The member must be one of the text fields below, since m_mutex protects just those.
    void SetText(std::wstring& member, const wchar_t* text);
    std::wstring GetText(const std::wstring& member);

    // The login values are written by the login window and read from answer
    // and worker threads.
    mutable std::mutex m_mutex;
    bool m_bLoginFlag = false;
    std::wstring m_strAccount;
    std::wstring m_strPassword;
    std::wstring m_strServerAddress;
    // Stays 0 until SetLoginInfo stores a port.
    int m_nServerPort = 0;
    // The numbered extra values are only stored and returned; nothing in this class interprets
    // them.
    std::wstring m_strExtra1;
    std::wstring m_strExtra2;
    std::wstring m_strExtra3;
    // 0 means that the user is not known yet; PrepareStoreKeys relies on this.
    int m_nUserId = 0;
    std::wstring m_strExtra4;
    int m_nExtraInt1 = 0;
    std::wstring m_strExtra5;
    std::wstring m_strExtra6;
    std::wstring m_strExtra7;
    std::wstring m_strExtra8;
};

} // namespace Quarn
