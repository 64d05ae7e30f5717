// Update keys and packages made at test time: Ed25519 keys with openssl and
// packages with tools/update/make-package.sh, as a release would make them.
#pragma once

#include <win/Shell.h>

#include <QByteArray>
#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ZelkTest {

inline bool RunTool(const std::string& program, const std::vector<std::string>& args)
{
    int code = -1;
    return win::StartProcess(program, args, true, &code) && code == 0;
}

// A new Ed25519 private key (PEM) at path; its public half as the updater's
// setting takes it (base 64 of the DER form).
inline std::string MakeUpdateKey(const std::string& path)
{
    if (!RunTool("openssl", {"genpkey", "-algorithm", "ed25519", "-out", path}) ||
        !RunTool("openssl", {"pkey", "-in", path, "-pubout", "-outform", "DER", "-out", path + ".der"}))
        return std::string();
    QFile der(QString::fromStdString(path + ".der"));
    if (!der.open(QIODevice::ReadOnly))
        return std::string();
    return der.readAll().toBase64().toStdString();
}

// A package of folder (or of a packed payload) as version, signed with key.
inline bool MakeUpdatePackage(const std::string& folder, const std::string& version, const std::string& key,
                              const std::string& out)
{
    return RunTool(ZELK_SOURCE_DIR "/tools/update/make-package.sh", {folder, version, key, out});
}

inline std::string ReadAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

inline bool WriteAll(const std::string& path, const std::string& text)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

} // namespace ZelkTest
