// The chat window's transfer layer as a recording fake, for the tests that
// send files and pictures through the window.
#pragma once

#include "main/session_frame/MsgSessionFrame.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace chatframe_fixture {

// Starts succeed with keys 1, 2, 3...; what was asked is kept. Uploads pass
// the program's own upload rule, with the send limit the test sets.
class RecordingTransfers : public Zelk::IChatTransfers {
public:
    Zelk::UploadCheck CheckUpload(const Zelk::TransferInfo& info) override
    {
        return Zelk::CheckUpload(info, limitMb);
    }
    int32_t Upload(const Zelk::TransferInfo& info) override
    {
        return CheckUpload(info).Refused() ? 0 : Start(info, uploads);
    }
    int32_t Download(const Zelk::TransferInfo& info, bool) override { return Start(info, downloads); }
    int32_t Resume(int32_t key) override
    {
        resumed.push_back(key);
        if (!live.erase(key))
            return 0;
        live.insert(next);
        return next++;
    }
    bool Pause(int32_t key) override
    {
        paused.push_back(key);
        return true;
    }
    bool Cancel(int32_t key, bool deleteFile) override
    {
        cancelled.emplace_back(key, deleteFile);
        return live.erase(key) != 0;
    }
    bool HasTask(int32_t key) override { return live.count(key) != 0; }

    bool refuse = false;
    int limitMb = 1024;
    std::vector<Zelk::TransferInfo> uploads, downloads;
    std::vector<int32_t> resumed, paused;
    std::vector<std::pair<int32_t, bool>> cancelled;
    std::set<int32_t> live;

private:
    int32_t Start(const Zelk::TransferInfo& info, std::vector<Zelk::TransferInfo>& started)
    {
        if (refuse)
            return 0;
        started.push_back(info);
        live.insert(next);
        return next++;
    }
    int32_t next = 1;
};

inline void WriteFile(const QString& path, qint64 size, char fill = 'x')
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(static_cast<int>(size), fill));
}

} // namespace chatframe_fixture
