// The QR pictures of the binding window: each answer's Base64 picture is
// written as a PNG file of its own in the temporary folder, named by a fresh
// GUID (never by server text), and every file written is deleted when the
// store goes. Any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class CQrModule {
public:
    // folder: where the pictures go; empty means the system's temporary folder.
    explicit CQrModule(std::string folder = std::string());
    virtual ~CQrModule();
    CQrModule(const CQrModule&) = delete;
    CQrModule& operator=(const CQrModule&) = delete;

    // The path written (listed even when the bytes were no picture and
    // nothing could be saved); empty when the text decodes to nothing.
    std::string SaveQrImage(const std::string& base64);
    std::vector<std::string> WrittenFiles() const;

private:
    std::string m_folder;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_files;
};
