#pragma once

#include <functional>

namespace lumerest::program {

// Runs `work` once when the process ends through exit() while the hook lives. A toolkit that
// gives up on its display server (Qt's X11 plugin on a broken connection) calls exit() from
// inside the event loop: nothing on the stack is unwound then, so the objects the work uses
// are still alive, but no event loop runs any more and the work must be plain synchronous
// calls. A normal return from main leaves the hook's scope first, so it does nothing then. At
// most one hook at a time; main thread only.
class ExitHook {
public:
    explicit ExitHook(std::function<void()> work);
    ExitHook(const ExitHook&) = delete;
    ExitHook& operator=(const ExitHook&) = delete;
    ~ExitHook();

private:
    std::function<void()> work_;
};

} // namespace lumerest::program
