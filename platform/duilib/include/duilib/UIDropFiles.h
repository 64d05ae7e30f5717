// Local files dragged from the desktop and dropped on a window or on a rich
// edit box: the window gets them as WM_DROPFILES.
#pragma once

#include <string>
#include <vector>
#include <win/WinTypes.h>

class QMimeData;

namespace DuiLib {

class CRichEditUI;

// The local files of a drop and the effect its source offered (1 copy,
// 2 move, 4 link). WM_DROPFILES carries a pointer to it in wParam, valid
// while the handler runs.
struct DropFiles {
    std::vector<std::wstring> files;
    win::DWORD effect = 0;
};
using HDROP = const DropFiles*;

// The window's surface takes drags of local files and hands each drop to the
// window as WM_DROPFILES.
bool DragAcceptFiles(win::HWND hwnd, bool accept);
// The drop a drag's data makes; no files when it carries no local file.
DropFiles DropFilesOf(const QMimeData* data, int dropAction);
// Sends WM_DROPFILES for drop to the window; false when the window is gone.
bool SendDropFiles(win::HWND hwnd, const DropFiles& drop);
// Local files dropped on the box go to window as WM_DROPFILES instead of
// into its text; null (the default) keeps them out.
void SetRichEditDropTarget(CRichEditUI* edit, win::HWND window);

} // namespace DuiLib
