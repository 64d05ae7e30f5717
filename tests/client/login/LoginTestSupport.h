// Helpers shared by the client-core tests: a private program folder (so the
// data root, certificates and corporation folder are the test's own) and a
// private per-user key/value store.
#pragma once

#include "DataSourceHelpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace ZelkTest {

class ScopedDataRoot {
public:
    ScopedDataRoot()
    {
        EXPECT_TRUE(m_dir.isValid());
        Quarn::SetExeDirForTesting(Quarn::Utf8ToWide(path()));
        m_registry = path() + "/registry.ini";
        setenv("ZELK_REGISTRY_FILE", m_registry.c_str(), 1);
    }
    ~ScopedDataRoot()
    {
        unsetenv("ZELK_REGISTRY_FILE");
        Quarn::SetExeDirForTesting(L"");
    }
    ScopedDataRoot(const ScopedDataRoot&) = delete;
    ScopedDataRoot& operator=(const ScopedDataRoot&) = delete;

    // The stand-in program folder; the data root is its "Zelk Files".
    std::string path() const { return m_dir.path().toStdString(); }
    std::string dataRoot() const { return path() + "/Zelk Files"; }

private:
    QTemporaryDir m_dir;
    std::string m_registry;
};

} // namespace ZelkTest
