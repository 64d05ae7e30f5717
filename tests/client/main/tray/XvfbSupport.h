// A private X server for a test: the test's own display when it has one,
// otherwise an Xvfb started here and stopped with the object.
#pragma once

#include <win/Shell.h>

#include <QFile>

#include <X11/Xlib.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace traytest {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

class XServer {
public:
    // False (with the reason) when no X server can be had.
    bool Start(std::string& why)
    {
        const char* own = std::getenv("DISPLAY");
        if (own && *own) {
            display = own;
        } else {
            if (!win::FileExists(L"/usr/bin/Xvfb")) {
                why = "no display and no Xvfb";
                return false;
            }
            // Spread by process so test programs side by side rarely collide.
            int number = 100 + static_cast<int>(::getpid() % 400);
            while (QFile::exists(QString("/tmp/.X%1-lock").arg(number)))
                ++number;
            display = ":" + std::to_string(number);
            if (!m_server.Start("/usr/bin/Xvfb", {display, "-screen", "0", "800x600x24", "-nolisten", "tcp"})) {
                why = "Xvfb does not start";
                return false;
            }
        }
        for (int attempt = 0; attempt < 200 && !connection; ++attempt) {
            connection = XOpenDisplay(display.c_str());
            if (!connection)
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the server is starting
        }
        if (!connection)
            why = "cannot open " + display;
        return connection != nullptr;
    }
    ~XServer()
    {
        if (connection)
            XCloseDisplay(connection);
        if (m_server.Pid() > 0) {
            ::kill(m_server.Pid(), SIGTERM); // lets the server remove its lock file
            m_server.Wait(win::INFINITE);
        }
    }

    std::string display;
    Display* connection = nullptr;

private:
    win::Process m_server;
};

} // namespace traytest
