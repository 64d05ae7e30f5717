// A chat_peer process: one more signed-in user with a data root of its own.
// Its report lines are read as they come.
#pragma once

#include "ChainTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <string>
#include <vector>

namespace ZelkTest {

class PeerProcess {
public:
    PeerProcess(const std::string& host, int port, const std::string& caFile)
        : m_host(host), m_port(port), m_caFile(caFile)
    {
    }
    ~PeerProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        Send("QUIT");
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // program: chat_peer, or another peer program in the same folder taking
    // the same arguments; more: arguments after those.
    void Start(const std::string& account, const std::string& programName = "chat_peer",
               const QStringList& more = QStringList())
    {
        const QString program = QCoreApplication::applicationDirPath() + "/" + QString::fromStdString(programName);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(program, QStringList() << QString::fromStdString(m_host) << QString::number(m_port)
                                               << QString::fromStdString(m_caFile)
                                               << QString::fromStdString(account) << more);
    }

    // Asks the peer to end and waits until it has; false when it had to be
    // killed or had ended before (crashed).
    bool Quit(int ms = 60000)
    {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        Send("QUIT");
        if (m_process.waitForFinished(ms))
            return m_process.exitStatus() == QProcess::NormalExit;
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }

    // The peer signed in; false when it failed or gave up.
    bool Ready(int ms = kWaitMs)
    {
        if (!WaitLine("READY ", std::string(), ms))
            return false;
        m_userId = std::atoi(Find("READY ").substr(6).c_str());
        return true;
    }
    int UserId() const { return m_userId; }
    // The process id (0 when it does not run), for a test that stops and
    // continues the peer as a frozen machine would.
    qint64 Pid() const { return m_process.processId(); }

    void Send(const std::string& command)
    {
        m_process.write((command + "\n").c_str());
        m_process.waitForBytesWritten(5000);
    }

    // Waits for a line that begins with prefix (and holds part, if given).
    bool WaitLine(const std::string& prefix, const std::string& part = std::string(), int ms = kWaitMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            ReadLines();
            for (const std::string& line : m_lines)
                if (line.compare(0, prefix.size(), prefix) == 0 && (part.empty() || line.find(part) != std::string::npos))
                    return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            zelktest::Pump(5);
            m_process.waitForReadyRead(5);
        }
        return false;
    }

    // The next line that begins with prefix after the ones already taken.
    bool TakeLine(const std::string& prefix, std::string& line, int ms = kWaitMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            ReadLines();
            for (; m_taken < m_lines.size(); ++m_taken) {
                if (m_lines[m_taken].compare(0, prefix.size(), prefix) == 0) {
                    line = m_lines[m_taken++];
                    return true;
                }
            }
            if (m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(1);
        }
        return false;
    }

    // Sends command and takes its answer, the next line that begins with
    // prefix, serving this process's own windows meanwhile. Empty when none
    // came or the peer answered "FAILED ...".
    std::string Ask(const std::string& command, const std::string& prefix, int ms = kWaitMs)
    {
        Send(command);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            ReadLines();
            for (; m_taken < m_lines.size(); ++m_taken) {
                if (m_lines[m_taken].compare(0, prefix.size(), prefix) == 0)
                    return m_lines[m_taken++].substr(prefix.size());
                if (m_lines[m_taken].compare(0, 7, "FAILED ") == 0) {
                    ++m_taken;
                    return std::string();
                }
            }
            if (m_process.state() == QProcess::NotRunning)
                return std::string();
            zelktest::Pump(5);
            m_process.waitForReadyRead(5);
        }
        return std::string();
    }

    std::string Output()
    {
        ReadLines();
        std::string all;
        for (const std::string& line : m_lines)
            all += line + "\n";
        return all;
    }

private:
    void ReadLines()
    {
        while (m_process.canReadLine()) {
            std::string line = m_process.readLine().toStdString();
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            m_lines.push_back(line);
        }
    }
    std::string Find(const std::string& prefix)
    {
        for (const std::string& line : m_lines)
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line;
        return std::string();
    }

    std::string m_host;
    int m_port;
    std::string m_caFile;
    QProcess m_process;
    std::vector<std::string> m_lines;
    size_t m_taken = 0;
    int m_userId = 0;
};

} // namespace ZelkTest
