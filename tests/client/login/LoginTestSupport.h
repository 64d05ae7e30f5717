// Helpers shared by the client-core tests: a private program folder (so the
// data root, certificates and corporation folder are the test's own) and a
// private per-user key/value store.
#pragma once

#include "DataSourceHelpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace ZelkTest {

class ScopedDataRoot {
public:
    ScopedDataRoot() : m_dir(std::make_unique<QTemporaryDir>())
    {
        EXPECT_TRUE(m_dir->isValid());
        m_path = m_dir->path().toStdString();
        Use();
    }
    // An existing folder, kept afterwards: a program started again on it
    // finds its data root, device and stores as it left them.
    explicit ScopedDataRoot(const std::string& folder) : m_path(folder) { Use(); }
    ~ScopedDataRoot()
    {
        unsetenv("ZELK_REGISTRY_FILE");
        Quarn::SetExeDirForTesting(L"");
    }
    ScopedDataRoot(const ScopedDataRoot&) = delete;
    ScopedDataRoot& operator=(const ScopedDataRoot&) = delete;

    // The stand-in program folder; the data root is its "Zelk Files".
    std::string path() const { return m_path; }
    std::string dataRoot() const { return path() + "/Zelk Files"; }

private:
    void Use()
    {
        Quarn::SetExeDirForTesting(Quarn::Utf8ToWide(m_path));
        m_registry = m_path + "/registry.ini";
        setenv("ZELK_REGISTRY_FILE", m_registry.c_str(), 1);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::string m_path;
    std::string m_registry;
};

} // namespace ZelkTest
