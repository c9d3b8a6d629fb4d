#include "program/ExitHook.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include <sys/syscall.h>
#include <unistd.h>

namespace lumerest::program {
namespace {

std::atomic<const ExitHook*> armed = nullptr;
// The process that armed it: a child forked since (popen's shell) ends on its own.
std::atomic<pid_t> armedIn = 0;
// Each side's work runs once: a second call from that side waits for the first to end the process.
std::atomic<bool> mainThreadRan = false;
std::atomic<bool> otherThreadRan = false;

// The main thread's id is the process's.
bool onMainThread()
{
    return ::gettid() == ::getpid();
}

void runHook()
{
    const ExitHook* hook = armed.load();
    if (hook == nullptr || armedIn.load() != ::getpid()) {
        return;
    }
    const bool main = onMainThread();
    if ((main ? mainThreadRan : otherThreadRan).exchange(true)) {
        if (main) {
            return;
        }
        for (;;) {
            ::pause();
        }
    }
    try {
        if (main) {
            hook->runOnMainThread();
        } else {
            hook->runOnOtherThread();
        }
    } catch (...) {
        // An exception leaving an exit handler would abort the process: the end is near anyway.
    }
}

extern "C" void runArmedHook()
{
    runHook();
}

} // namespace

ExitHook::ExitHook(std::function<void()> onMainThread, std::function<void()> onOtherThread)
    : onMainThread_(std::move(onMainThread)), onOtherThread_(std::move(onOtherThread))
{
    // Registered once per process, and after everything the work uses was made, so it runs
    // before their static parts are torn down.
    static const bool registered = std::atexit(runArmedHook) == 0;
    if (registered) {
        armedIn = ::getpid();
        armed = this;
    }
}

ExitHook::~ExitHook()
{
    const ExitHook* self = this;
    armed.compare_exchange_strong(self, nullptr);
}

void ExitHook::runOnMainThread() const
{
    if (onMainThread_) {
        onMainThread_();
    }
}

void ExitHook::runOnOtherThread() const
{
    if (onOtherThread_) {
        onOtherThread_();
    }
}

} // namespace lumerest::program

// Qt's Wayland plugin ends the process with _exit(1) when the compositor goes away, from its
// reader thread or the main one, past every exit handler. The program's own _exit, which the plugin's call
// binds to (the executable exports it), first lets the hook run there.
extern "C" void _exit(int status)
{
    lumerest::program::runHook();
    for (;;) {
        ::syscall(SYS_exit_group, status);
    }
}
