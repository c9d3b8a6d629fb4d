#pragma once

#include <chrono>
#include <functional>

namespace lumerest::program {

// The exit status when the display server or compositor went away (or ended the session): the
// pending levels were put back, or kept for the next launch. The user unit does not restart on it.
inline constexpr int displayServerGoneStatus = 3;
// How long a toolkit thread that called exit() waits for the main thread to put levels back.
inline constexpr std::chrono::seconds restoreBeforeToolkitExit{60};

// Runs work once when the process ends through exit() while the hook lives. A toolkit that
// gives up on its display server calls exit(): Qt's X11 plugin from inside the event loop on
// the main thread, Qt's Wayland plugin from its reader thread. Nothing on the stack is unwound
// then, so the objects the work uses are still alive, but no event loop runs any more on that
// thread.
//
// `onMainThread` runs when the main thread (the one that made the hook) called exit(): plain
// synchronous calls only. `onOtherThread` runs on the thread that called exit() when it is
// another one; it may hand the work to the main thread and wait there, since the main thread
// still runs its loop. A normal return from main leaves the hook's scope first, so it does
// nothing then. At most one hook at a time.
class ExitHook {
public:
    explicit ExitHook(std::function<void()> onMainThread, std::function<void()> onOtherThread = {});
    ExitHook(const ExitHook&) = delete;
    ExitHook& operator=(const ExitHook&) = delete;
    ~ExitHook();

    void runOnMainThread() const;
    void runOnOtherThread() const;

private:
    std::function<void()> onMainThread_;
    std::function<void()> onOtherThread_;
};

} // namespace lumerest::program
