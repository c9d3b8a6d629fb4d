/*
 * Runs queued transfers one by one on a worker thread. Callers append a transfer and its done
 * under lock_, and serve() takes the front pair, runs it unlocked and posts done to the main loop.
 * One condition variable serves both the waiting worker and wait().
 */
#include "platform/linux/DdcTransferThread.h"

#include "platform/MainLoop.h"

namespace lumerest::linuxdesktop {

DdcTransferThread::DdcTransferThread(platform::MainLoop& mainLoop)
    : mainLoop_(mainLoop), thread_([this] { serve(); })
{
}

DdcTransferThread::~DdcTransferThread()
{
    {
        const std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

void DdcTransferThread::run(std::function<void()> transfer, std::function<void()> done)
{
    {
        const std::lock_guard<std::mutex> guard(lock_);
        queue_.emplace_back(std::move(transfer), std::move(done));
    }
    changed_.notify_all();
}

void DdcTransferThread::wait()
{
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return queue_.empty() && !working_; });
}

void DdcTransferThread::serve()
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            return;
        }
        auto [transfer, done] = std::move(queue_.front());
        queue_.pop_front();
        // Set before the lock is released: the queue may already be empty, and wait() would
        // otherwise return while this transfer still runs. When wait() returns, done has been
        // posted but may not have run.
        working_ = true;
        guard.unlock();
        transfer();
        // Posted before the next transfer starts, so the main loop sees results in order.
        mainLoop_.post(std::move(done));
        guard.lock();
        working_ = false;
        changed_.notify_all();
    }
}

} // namespace lumerest::linuxdesktop
