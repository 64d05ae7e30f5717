// Shared helpers of the data-source tests: a private program folder per test and
// a capture of the ERROR records the library writes.
#pragma once

#include "DataSourceHelpers.h"

#include <LogCapture.h>
#include <glog/logging.h>
#include <sqlcipher/sqlite3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn::testing {

// Pins the process time zone for one test; POSIX rules need no zone files.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz)
    {
        const char* old = std::getenv("TZ");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_hadOld)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_hadOld = false;
    std::string m_old;
};


// A fresh folder that stands in for the program folder, removed afterwards.
class ScopedProgramDir {
public:
    ScopedProgramDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zelkds-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        EXPECT_NE(made, nullptr);
        m_dir = tmpl;
        SetExeDirForTesting(Utf8ToWide(m_dir));
    }
    ~ScopedProgramDir()
    {
        SetExeDirForTesting(L"");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::string& path() const { return m_dir; }
    std::wstring wpath() const { return Utf8ToWide(m_dir); }
    std::string file(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

using LogCapture = zelktest::LogCapture;

// The codec receives the first 20 bytes of the UTF-16LE form of the default key
// text: databases of earlier installations were written with exactly these.
inline const std::string& LegacyKeyBytes()
{
    static const std::string key("Q\0x\0" "7\0h\0T\0a\0" "2\0L\0m\0W\0", 20);
    return key;
}

// Runs one scalar query with plain SQLCipher (not the library), keyed with key
// when given; returns SQLite's code (SQLITE_OK when a row came back).
inline int RawScalar(const std::string& file, const std::string* key, const char* sql,
                     int* value = nullptr)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    if (key)
        sqlite3_key(db, key->data(), static_cast<int>(key->size()));
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW && value)
            *value = sqlite3_column_int(stmt, 0);
        if (rc == SQLITE_ROW)
            rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rc;
}

} // namespace Quarn::testing
