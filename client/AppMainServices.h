// The services the main window starts after sign-in and stops at exit: the
// transfer facade (which picks the file store or the resource transfer) with
// the persons' pictures it keeps current, the
// app catalogue (its store, which the pop-up tips read, and its logo worker)
// and the changed-state request of the app-message channel. The shared face
// window belongs to its own part; until it is installed here it does nothing.
#pragma once

#include "AvatarNotices.h"
#include "main/MainFrameParts.h"

namespace Zelk {

class AppMainServices : public DuiLib::IMainServices {
public:
    void StartTransfers() override;
    void StopTransfers() override;
    void StartAppCatalogue() override;
    void StopAppCatalogue() override;
    Quarn::IZelkStoreFile* AppCatalogueStore() override;
    void CreateFaceFrame() override {}
    void DeleteFaceFrame() override {}
    void ReqStateChangedUsers() override;

private:
    CAvatarNotices m_avatars;
};

} // namespace Zelk
