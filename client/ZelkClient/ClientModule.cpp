// libZelkClient.so: the client behind the program's login window. The
// program loads it by name from its own folder and calls these two.
#include "ZelkApp.h"

extern "C" __attribute__((visibility("default"))) int ZelkClientRun(zelkapp::ClientStart* start)
{
    return start ? zelkapp::RunClient(*start) : 1;
}

extern "C" __attribute__((visibility("default"))) void ZelkClientOpenLoginStore()
{
    zelkapp::OpenLoginStore();
}
