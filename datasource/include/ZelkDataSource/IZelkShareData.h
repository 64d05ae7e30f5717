// Shared paths, the installation's settings and the login values handed from
// the login window to the rest of the client. Folders end with '/', except the
// data root.
#pragma once

#include <string>

namespace Quarn {

class IZelkShareData {
public:
    virtual ~IZelkShareData() = default;

    virtual std::wstring GetImageCacheDir() = 0;
    virtual std::wstring GetAppLogDir() = 0;
    virtual std::wstring GetSoundCacheDir() = 0;
    virtual std::wstring GetUserIconCacheDir() = 0;
    virtual std::wstring GetFileCacheDir() = 0;
    virtual std::wstring GetOtherCacheDir() = 0;
    virtual std::wstring GetDbDir() = 0;
    virtual std::wstring GetCorpDbDir() = 0;
    virtual std::wstring GetCertsDir() = 0;
    virtual std::wstring GetDataRootDir() = 0;
    virtual std::wstring GetClientVersion() = 0;
    virtual std::wstring GetShowVersion() = 0;
    virtual int GetSessionWndTimeout() = 0;
    virtual int GetMinSessionWndNum() = 0;
    virtual int GetUploadThreadNum() = 0;
    virtual int GetUploadHighThreadNum() = 0;
    virtual int GetDownloadThreadNum() = 0;
    virtual int GetDownloadHighThreadNum() = 0;
    virtual std::wstring GetDefaultHost() = 0;
    virtual std::wstring GetDefaultPort() = 0;
    virtual std::wstring GetLoginDbPath() = 0;
    virtual std::wstring GetConfigDbPath() = 0;
    virtual std::wstring GetImmsgDbPath() = 0;
    virtual std::wstring GetMsgReportDbPath() = 0;
    virtual std::wstring GetRosterDbPath() = 0;
    virtual std::wstring GetAppManagerDbPath() = 0;
    virtual std::wstring GetDepartGidDbPath() = 0;
    virtual std::wstring GetFaceImageDir() = 0;
    virtual std::wstring GetAccountDirFor(const wchar_t* name) = 0;
    virtual std::wstring GetAccountRootDir() = 0;
    virtual std::wstring GetCurrentAccount() = 0;
    virtual std::wstring GetCurrentAccountDir() = 0;
    virtual bool GetLoginFlag() = 0;
    virtual void SetLoginFlag(bool flag) = 0;
    virtual void SetLoginInfo(const wchar_t* account, const wchar_t* password,
                              const wchar_t* serverAddress, int serverPort) = 0;
    virtual std::wstring GetAccount() = 0;
    virtual void SetAccount(const wchar_t* account) = 0;
    virtual std::wstring GetPassword() = 0;
    virtual std::wstring GetServerAddress() = 0;
    virtual int GetServerPort() = 0;
    virtual void SetExtraString1(const wchar_t* text) = 0;
    virtual std::wstring GetExtraString1() = 0;
    virtual void SetExtraString2(const wchar_t* text) = 0;
    virtual std::wstring GetExtraString2() = 0;
    virtual void SetExtraString3(const wchar_t* text) = 0;
    virtual std::wstring GetExtraString3() = 0;
    virtual void SetUserId(int userId) = 0;
    virtual int GetUserId() = 0;
    virtual void SetExtraString4(const wchar_t* text) = 0;
    virtual std::wstring GetExtraString4() = 0;
    virtual void SetExtraInt1(int value) = 0;
    virtual int GetExtraInt1() = 0;
    virtual void SetExtraString5(const wchar_t* text) = 0;
    virtual std::wstring GetExtraString5() = 0;
    virtual void SetExtraString6(const wchar_t* text) = 0;
    virtual std::wstring GetExtraString6() = 0;
    virtual void SetExtraString7(const wchar_t* text) = 0;
    virtual std::wstring GetExtraString7() = 0;
    virtual void SetExtraString8(const wchar_t* text) = 0;
    virtual std::wstring GetExtraString8() = 0;
    // Derives, on threads, the keys the signed-in account's stores (and the
    // configuration store) are opened with, so that their opening right after
    // sign-in waits for at most the longest of them, not for each in turn.
    virtual void PrepareStoreKeys() = 0;
};

} // namespace Quarn
