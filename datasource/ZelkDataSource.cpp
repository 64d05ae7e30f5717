// The library's only export.
#include "DataSourceFactory.h"

// C linkage keeps the name unmangled, so a loader can find it by name.
extern "C" __attribute__((visibility("default"))) Quarn::ZRESULT
ZQueryInterface(const Quarn::GUID* riid, void** ppv)
{
    return Quarn::CDataSourceFactory::Instance().QueryInterface(riid, ppv);
}
