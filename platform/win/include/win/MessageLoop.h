// The main loop and nested (modal) loops of the user-interface thread.
#pragma once

#include <memory>

namespace win {

// Runs the application's main loop on the user-interface thread until
// PostQuitMessage; returns its code. A quit posted before the loop starts ends
// it at once. When it returns, cross-thread sends to the user-interface thread
// fail fast instead of waiting for a loop that will not run again.
int RunMessageLoop();
// Any thread. Ends the main loop and every nested loop of the user-interface
// thread, like WM_QUIT.
void PostQuitMessage(int code);
bool IsUiLoopEnded();

// A nested loop that keeps serving posted messages, timers and cross-thread
// sends while it runs (message boxes, modal dialogs, waits for a child).
class ModalLoop {
public:
    ModalLoop();
    ~ModalLoop();
    ModalLoop(const ModalLoop&) = delete;
    ModalLoop& operator=(const ModalLoop&) = delete;

    // Returns End's code, or -1 when a quit ended it. An End that came before
    // Run makes Run return at once.
    int Run();
    // Any thread.
    void End(int code);
    bool IsRunning() const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace win
