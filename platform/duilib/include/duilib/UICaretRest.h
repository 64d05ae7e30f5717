#pragma once

#include <QObject>

#include <cstdint>

namespace DuiLib {

// The text caret rests after a while without typing, as desktops have it: it
// stays drawn but no longer blinks, and blinks again at the next key, click,
// focus or window change. Each blink repaints the window holding the caret,
// which a page drawn through the graphics stack beside it makes costly: an
// idle chat window would keep a core busy for nothing.
//
// One per process, made by the first edit control; the user-interface thread
// only. Its waiting goes through win's time source, so tests advance time.
class CCaretRest : public QObject {
public:
    static constexpr std::uint32_t kRestMs = 10000;

    // Makes the process's rest when there is none; null without an
    // application.
    static CCaretRest* Install();
    bool IsResting() const { return m_resting; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit CCaretRest(QObject* parent);
    void Wake();
    void Check(std::uint64_t generation);
    void Arm(std::uint32_t ms);

    // The desktop's blink period, put back when the caret wakes.
    int m_flashTime = 0;
    bool m_resting = false;
    bool m_armed = false;
    const void* m_armedWith = nullptr;
    std::uint64_t m_generation = 0;
    std::uint64_t m_lastActivityMs = 0;
};

} // namespace DuiLib
