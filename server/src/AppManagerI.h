#pragma once

#include "AppCatalogue.h"
#include "AppPages.h"
#include "StandInState.h"

#include <ZelkSlice/ZelkService.h>

#include <memory>

namespace ZelkStandIn {

// The work-app catalogue: rows changed after the caller's stamp, app details
// by id and app logos, for signed-in callers of the demo corporation.
class AppManagerI : public Zelk::AppManager
{
public:
    // pages: where the apps' own logos are; without them every app has the
    // catalogue's one.
    AppManagerI(const StandInStatePtr& state, std::shared_ptr<const AppCatalogue> catalogue,
                std::shared_ptr<const AppPages> pages = nullptr)
        : m_state(state), m_catalogue(std::move(catalogue)), m_pages(std::move(pages))
    {
    }
    Zelk::QueryAppCategoryResponse queryAppCategory(const Zelk::QueryAppCategoryRequest&, const Ice::Current&) override;
    Zelk::GetAppListResponse getUserAppList(const Zelk::GetAppListRequest&, const Ice::Current&) override;
    Zelk::QueryAppInfoResponse queryAppInfo(const Zelk::QueryAppInfoRequest&, const Ice::Current&) override;
    Zelk::GetAppLogoResponse getAppLogo(const Zelk::GetAppLogoRequest&, const Ice::Current&) override;

private:
    StandInStatePtr m_state;
    std::shared_ptr<const AppCatalogue> m_catalogue;
    std::shared_ptr<const AppPages> m_pages;
};

} // namespace ZelkStandIn
