/*
 * Turns Base64 text into a PNG file and keeps its path, so that the destructor can delete it.
 * Decoding runs twice, once for the size and once for the bytes. The mutex guards only the list,
 * not the slower decoding and saving; the destructor takes no lock, so no call may still be
 * running by then.
 */
#include "setting/devicebind/QrModule.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <glog/logging.h>

CQrModule::CQrModule(std::string folder) : m_folder(std::move(folder))
{
    if (m_folder.empty())
        m_folder = QDir::tempPath().toStdString();
}

CQrModule::~CQrModule()
{
    // Removing a path that was never saved fails too, so only a file that still exists is logged.
    for (const std::string& path : m_files)
        if (!QFile::remove(QString::fromStdString(path)) && QFile::exists(QString::fromStdString(path)))
            LOG(WARNING) << "[CQrModule]==>could not delete " << path;
}

std::string CQrModule::SaveQrImage(const std::string& base64)
{
    const size_t counted = Zelk::Base64Decode(nullptr, 0, base64.data(), base64.size());
    // The size includes the closing zero byte, so 1 means no picture data.
    if (counted <= 1)
        return std::string();
    std::vector<unsigned char> bytes(counted);
    const size_t decoded = Zelk::Base64Decode(bytes.data(), bytes.size(), base64.data(), base64.size());
    if (decoded <= 1)
        return std::string();
    bytes.resize(decoded - 1); // the terminating zero byte

    const std::string path = m_folder + "/" + Zelk::CreateGuidString() + "_zelk5_qr.png";
    QImage picture;
    if (!picture.loadFromData(bytes.data(), static_cast<int>(bytes.size())) ||
        !picture.save(QString::fromStdString(path), "PNG"))
        LOG(WARNING) << "[CQrModule]==>the answer's picture could not be saved";
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files.push_back(path);
    return path;
}

std::vector<std::string> CQrModule::WrittenFiles() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files;
}
