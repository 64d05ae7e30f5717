// An X server for a test: a private Xvfb started here and stopped with the
// object, or the test's own display where there is no Xvfb.
#pragma once

#include <PrivateXServer.h>
#include <ScopedEnv.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace traytest {

using zelktest::ScopedEnv;

class XServer {
public:
    // False (with the reason) when no X server can be had.
    bool Start(std::string& why)
    {
        // A private server whenever there is one: tests side by side then
        // never share a display, its tray host or its key grabs.
        if (zelktest::PrivateXServer::Available()) {
            if (!m_server.Start(why, "800x600x24"))
                return false;
            display = m_server.Display();
        } else if (const char* own = std::getenv("DISPLAY"); own && *own) {
            display = own;
        } else {
            why = "no display and no Xvfb";
            return false;
        }
        connection = XOpenDisplay(display.c_str());
        if (!connection)
            why = "cannot open " + display;
        return connection != nullptr;
    }
    ~XServer()
    {
        if (connection)
            XCloseDisplay(connection);
    }

    std::string display;
    Display* connection = nullptr;

private:
    zelktest::PrivateXServer m_server;
};

} // namespace traytest
