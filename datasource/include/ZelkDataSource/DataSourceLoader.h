// How callers bind the data-source library: load it by name from the program
// folder, resolve ZQueryInterface, and never unload it (the objects it hands
// out live as long as the process).
#pragma once

#include <ZelkDataSource/ZelkGuid.h>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace Quarn {

constexpr char kDataSourceLibraryName[] = "libZelkDataSource.so";

// Folder of the running program with a trailing '/'.
inline std::string DataSourceProgramDir()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

// Null when the library or the export is missing; the caller's interface
// members then stay null.
inline ZQueryInterfaceFunc LoadDataSource(const std::string& programDir = DataSourceProgramDir())
{
    if (programDir.empty())
        return nullptr;
    // The handle is dropped on purpose: each load only raises the system's count.
    void* lib = ::dlopen((programDir + kDataSourceLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return nullptr;
    return reinterpret_cast<ZQueryInterfaceFunc>(::dlsym(lib, "ZQueryInterface"));
}

// Asks for one interface; the member is left as it was on failure.
template <class Interface>
inline void QueryDataSource(ZQueryInterfaceFunc query, const GUID& iid, Interface*& member)
{
    if (!query)
        return;
    void* object = nullptr;
    if (query(&iid, &object) == ZQ_S_OK)
        member = static_cast<Interface*>(object);
}

} // namespace Quarn
