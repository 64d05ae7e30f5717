// The services the main window starts after sign-in and stops at exit: the
// transfer facade (which picks the file store or the resource transfer) with
// the persons' pictures it keeps current, the app catalogue (its store, which
// the pop-up tips read, and its logo worker), the shared face window of the
// chat windows (made hidden once the main window has been drawn, so that the
// first face button shows it at once), the changed-state request of the app-message
// channel and the web engine's start, after which the memory the sign-in
// freed goes back to the system.
#pragma once

#include "AvatarNotices.h"
#include "main/MainFrameParts.h"

namespace Zelk {

class AppMainServices : public DuiLib::IMainServices {
public:
    void PrepareTransfers() override;
    void StartTransfers() override;
    void StopTransfers() override;
    void StartAppCatalogue() override;
    void StopAppCatalogue() override;
    Quarn::IZelkStoreFile* AppCatalogueStore() override;
    void CreateFaceFrame() override;
    void DeleteFaceFrame() override;
    void ReqStateChangedUsers() override;
    // Also gives the memory the sign-in freed back to the system, once it
    // has settled.
    void StartWebEngine() override;

    // Hands the pages the C library holds free back to the system.
    static void ReturnFreedMemory();

private:
    CAvatarNotices m_avatars;
};

} // namespace Zelk
