// A fresh stand-in database in a temporary folder, for the tests of the
// books that keep their state in it.
#pragma once

#include "Database.h"
#include "Schema.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ZelkStandIn {

class TempFolder
{
public:
    TempFolder()
    {
        char templ[] = "/tmp/zelk-standin-db-XXXXXX";
        if (mkdtemp(templ))
            m_path = templ;
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

struct TestDatabase
{
    TempFolder folder;
    Database db{folder.Path() + "/standin.db", StandInSchema()};
};

} // namespace ZelkStandIn
