// The services the main window starts after sign-in and stops at exit, as far
// as the work apps go: the app catalogue (its store, which the pop-up tips
// read, and its logo worker) and the changed-state request of the
// app-message channel. The transfers and the shared face window belong to
// their own parts; until those are installed here they do nothing.
#pragma once

#include "main/MainFrameParts.h"

namespace Zelk {

class AppMainServices : public DuiLib::IMainServices {
public:
    void StartTransfers() override {}
    void StopTransfers() override {}
    void StartAppCatalogue() override;
    void StopAppCatalogue() override;
    void CreateFaceFrame() override {}
    void DeleteFaceFrame() override {}
    void ReqStateChangedUsers() override;
};

} // namespace Zelk
