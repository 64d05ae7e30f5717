// The desktop's hand-off of files a user received: which of them are opened
// and which only shown in their folder, and the file manager that shows one.
// User-interface thread (the session bus connection is Qt's).
#pragma once

#include <functional>
#include <string>

namespace win {

// What opening a file from another user does.
enum class FileOpening {
    Open,         // the desktop's opener with the file
    ShowInFolder  // the file shown in its folder, never started
};

// A program, shared library, script, desktop entry or installer (by name or
// by content), or a file with an execute bit, is shown in its folder: handing
// it to the opener would run it. Everything else is opened.
FileOpening OpeningOf(const std::wstring& path);

enum class FolderShown {
    Selected,     // the file manager was asked to show the file selected
    FolderOpened, // no such file manager: the opener took the folder
    NotShown      // no file manager, and the opener is missing or has nothing to show a folder with
};

// The file selected in the desktop's file manager (ShowItems of
// org.freedesktop.FileManager1 on the session bus); without one, its folder
// through the opener (xdg-open, whose answer is waited for as
// OpenWithDefaultApp says). done runs once, on the user-interface thread;
// nothing waits for the file manager's window.
void ShowInFolder(const std::wstring& path, std::function<void(FolderShown)> done);

} // namespace win
