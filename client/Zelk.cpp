/*
 * Program entry: starts the client with a launcher that converts a UTF-8 program path and
 * arguments to wide strings before running them.
 */
#include "ZelkApp.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"

int main(int argc, char** argv)
{
    return zelkapp::RunProgram(argc, argv, [](const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::wstring> wide;
        for (const std::string& a : args)
            wide.push_back(Zelk::Utf8ToWide(a));
        return Zelk::RunProgram(Zelk::Utf8ToWide(program), wide, false, false);
    });
}
