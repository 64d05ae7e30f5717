// ZelkUpdate: the client starts it with the path of an update description
// file (the whole rest of the command line) and ends; it downloads, checks
// and installs the new client and starts it.
#include "ZelkUpdateApp.h"

#include <ZelkIce/CoordinatorProxy.h>

#include <QApplication>

#include <glog/logging.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    QApplication app(argc, argv);
    // The development environment's router is signed by its own test CA; the
    // updater trusts what the client trusts.
    if (const char* ca = std::getenv("ZELK_STANDIN_CA"))
        ZelkIceLib::SetRouterCaFile(ca);
    std::string tail;
    for (int i = 1; i < argc; ++i)
        tail += (i > 1 ? " " : "") + std::string(argv[i]);
    Zelk::CZelkUpdateApp update;
    const int code = update.InitInstance(tail);
    update.ExitInstance();
    google::ShutdownGoogleLogging();
    return code;
}
