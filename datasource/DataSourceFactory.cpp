/*
 * Answers requests for an interface identifier from a table of rows built in the constructor.
 * QueryInterface scans the rows and, by kind, makes a new counted object or hands back the row's
 * one instance, made under the mutex on first request. The rows' functions deal in void pointers,
 * which the templates below convert from and to the interface type. Made singletons are also noted
 * in creation order, for the destructor to unwind.
 */
#include "DataSourceFactory.h"

#include "ZelkAppManagerDB.h"
#include "ZelkConfigDB.h"
#include "ZelkEmotionInfo.h"
#include "ZelkImmsgDB.h"
#include "ZelkIni.h"
#include "ZelkLang.h"
#include "ZelkLoginDB.h"
#include "ZelkMsgReportDB.h"
#include "ZelkRosterDB.h"
#include "ZelkShareData.h"

#include <new>

namespace Quarn {

namespace {

template <class Interface, class Class>
void* MakeSingleton()
{
    // The cast comes before the conversion to void*, because the receiver reads the pointer as an
    // Interface*, whose address may differ from that of the Class object.
    return static_cast<Interface*>(new Class());
}

template <class Interface>
void DestroySingleton(void* object)
{
    delete static_cast<Interface*>(object);
}

template <class Interface, class Class>
void* MakeCounted()
{
    // A failed allocation gives null here, which QueryInterface reports as ZQ_E_NOINTERFACE.
    Interface* object = new (std::nothrow) Class();
    if (object)
        object->AddRef();
    return object;
}

} // namespace

CDataSourceFactory::CDataSourceFactory()
{
    // The order in which identifiers are compared.
    m_rows = {
        {IID_IZelkEmotionInfo, Kind::PerRequest, MakeCounted<IZelkEmotionInfo, CZelkEmotionInfo>, nullptr},
        {IID_IZelkLanguage, Kind::Singleton, MakeSingleton<IZelkLanguage, CZelkLang>,
         DestroySingleton<IZelkLanguage>},
        {IID_IZelkIni, Kind::PerRequest, MakeCounted<IZelkIni, CZelkIni>, nullptr},
        {IID_IZelkShareData, Kind::Singleton, MakeSingleton<IZelkShareData, CZelkShareData>,
         DestroySingleton<IZelkShareData>},
        {IID_IZelkRoster, Kind::Singleton, MakeSingleton<IZelkRoster, ZelkRosterDB>,
         DestroySingleton<IZelkRoster>},
        {IID_IZelkLoginDB, Kind::Singleton, MakeSingleton<IZelkLoginDB, CZelkLoginDB>,
         DestroySingleton<IZelkLoginDB>},
        {IID_IZelkConfigDB, Kind::Singleton, MakeSingleton<IZelkConfigDB, CZelkConfigDB>,
         DestroySingleton<IZelkConfigDB>},
        {IID_IZelkImmsgDB, Kind::Singleton, MakeSingleton<IZelkImmsgDB, CZelkImmsgDB>, DestroySingleton<IZelkImmsgDB>},
        {IID_IZelkAppManager, Kind::Singleton, MakeSingleton<IZelkAppManager, ZelkAppManagerDB>,
         DestroySingleton<IZelkAppManager>},
        {IID_IZelkMsgReportDB, Kind::Singleton, MakeSingleton<IZelkMsgReportDB, CZelkMsgReportDB>,
         DestroySingleton<IZelkMsgReportDB>},
    };
}

CDataSourceFactory::~CDataSourceFactory()
{
    // If A's constructor requests B, B is noted first and A second, so A is deleted while B still
    // exists.
    for (auto it = m_created.rbegin(); it != m_created.rend(); ++it)
        (*it)->destroy((*it)->instance);
}

ZRESULT CDataSourceFactory::QueryInterface(const GUID* riid, void** ppv)
{
    if (!riid || !ppv)
        return ZQ_E_NOINTERFACE;
    for (Row& row : m_rows) {
        if (!(row.iid == *riid))
            continue;
        switch (row.kind) {
        case Kind::NotBuilt:
            return ZQ_E_NOINTERFACE;
        case Kind::PerRequest: {
            void* object = row.make();
            if (!object)
                return ZQ_E_NOINTERFACE;
            *ppv = object;
            return ZQ_S_OK;
        }
        case Kind::Singleton: {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            if (!row.instance) {
                // If the constructor throws, the instance stays null and the next request tries
                // again.
                row.instance = row.make();
                // The row's address stays valid because m_rows is not resized after the
                // constructor.
                m_created.push_back(&row);
            }
            *ppv = row.instance;
            return ZQ_S_OK;
        }
        }
    }
    return ZQ_E_NOINTERFACE;
}

CDataSourceFactory& CDataSourceFactory::Instance()
{
    static CDataSourceFactory factory;
    return factory;
}

} // namespace Quarn
