// Runs a dialog modally over a dimmed owner window and keeps the dimming on
// the owner while the dialog is open. The shade is a half-transparent black
// window: where the desktop cannot blend windows it would hide the owner
// under solid black, so there the dialog runs without it.
//
// There are no window procedures to replace here: the cover watches the
// owner's host widget through an event filter instead, and stops watching
// when it is destroyed.
#pragma once

#include <duilib/UIlib.h>

#include <QPointer>

#include <functional>

namespace DuiLib {

class CCoverWnd : public CWindowWnd {
public:
    CCoverWnd();
    ~CCoverWnd() override;

    // The caller has created the cover (a pop-up tool window "CoverWnd"
    // owned by owner) and the dialog's window; returns the dialog's result.
    UINT ShowCover(HWND owner, CWindowWnd* dialog);
    LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override;

    // The owner moved, was resized, shown, hidden, minimised or destroyed.
    void OwnerChanged(int what);

    // Whether the desktop blends windows; the platform's answer unless a
    // test gives its own (null puts the platform's back).
    static void SetBlendCheck(std::function<bool()> check);
    // Whether this cover shades its owner (known once ShowCover ran).
    bool IsShading() const { return m_shading; }

protected:
    LPCTSTR GetWindowClassName() const override { return L"CCoverWnd"; }

private:
    void FitToOwner();
    class OwnerWatch;
    HWND m_owner = nullptr;
    bool m_shading = false;
    CWindowWnd* m_dialog = nullptr;
    QPointer<QObject> m_watch; // a child of the owner's widget
};

} // namespace DuiLib
