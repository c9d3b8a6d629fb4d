#include "program/ExitHook.h"

#include <cstdlib>
#include <utility>

namespace lumerest::program {
namespace {

std::function<void()>* armed = nullptr;

extern "C" void runArmedHook()
{
    // Taken first, so work that itself calls exit() does not run again.
    std::function<void()>* work = std::exchange(armed, nullptr);
    if (work == nullptr || !*work) {
        return;
    }
    try {
        (*work)();
    } catch (...) {
        // An exception leaving an exit handler would abort the process: the end is near anyway.
    }
}

} // namespace

ExitHook::ExitHook(std::function<void()> work) : work_(std::move(work))
{
    // Registered once per process, and after everything the work uses was made, so it runs
    // before their static parts are torn down.
    static const bool registered = std::atexit(runArmedHook) == 0;
    if (registered) {
        armed = &work_;
    }
}

ExitHook::~ExitHook()
{
    if (armed == &work_) {
        armed = nullptr;
    }
}

} // namespace lumerest::program
