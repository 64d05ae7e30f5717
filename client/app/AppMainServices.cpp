#include "AppMainServices.h"

#include "ZelkUITransfer.h"
#include "login/LoginCookie.h"
#include "apps/ZelkAppManagerHelper.h"
#include "main/session_frame/input/FaceFrame.h"
#include "share/AppMessageEx/ZelkAppMessageHelper.h"

#include <Depotcore/Depotcore.h>
#include <cef/Runtime.h>
#include <glog/logging.h>

#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace Zelk {

namespace {

// The sign-in's background work and the engine's start are over by then.
const int kReturnMemoryAfterSignInMs = 15000;

// Resident pages of this process, from /proc/self/statm; -1 when unread.
long ResidentPages()
{
    long size = 0, resident = -1;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2)
            resident = -1;
        std::fclose(statm);
    }
    return resident;
}

} // namespace

void AppMainServices::ReturnFreedMemory()
{
    // The sign-in's answers, the stores' first reads and the engine's start
    // free most of what they allocated, but the C library keeps the freed
    // pages inside its heaps (one per busy thread) unless they happen to lie
    // at a heap's top: some ten megabytes that nothing uses again soon.
    const long before = ResidentPages();
    const auto start = std::chrono::steady_clock::now();
    ::malloc_trim(0);
    const long after = ResidentPages();
    LOG(INFO) << "[AppMainServices]==>returned "
              << (before >= 0 && after >= 0 ? (before - after) * (::sysconf(_SC_PAGESIZE) / 1024) : 0)
              << " KB of freed memory in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
              << " ms";
}

void AppMainServices::PrepareTransfers()
{
    if (LoginUnities::GetInstance()->HasDfsServer())
        FDFSPrepare();
}

void AppMainServices::StartTransfers()
{
    ZelkUITransfer::GetInstance()->Start();
    m_avatars.Start();
}

void AppMainServices::StopTransfers()
{
    m_avatars.Stop();
    ZelkUITransfer::GetInstance()->Stop();
}

void AppMainServices::StartAppCatalogue()
{
    if (!ZelkAppManagerHelper::GetInstance()->Start())
        LOG(WARNING) << "[AppMainServices]==>the apps store or the logo worker did not start";
}

void AppMainServices::StopAppCatalogue() { ZelkAppManagerHelper::GetInstance()->Stop(); }

void AppMainServices::CreateFaceFrame() { DuiLib::CreateFaceFrame(); }

void AppMainServices::DeleteFaceFrame() { DuiLib::DeleteFaceFrame(); }

Quarn::IZelkStoreFile* AppMainServices::AppCatalogueStore() { return ZelkAppManagerHelper::GetInstance()->StoreFile(); }

void AppMainServices::ReqStateChangedUsers() { ZAMHelper::GetInstance()->ReqStateChangedUsers(); }

void AppMainServices::StartWebEngine()
{
    cef::StartInBackground();
    // Once the sign-in has settled (the engine's start included): the pages
    // its work freed go back to the system.
    QTimer::singleShot(kReturnMemoryAfterSignInMs, [] { ReturnFreedMemory(); });
}

} // namespace Zelk
