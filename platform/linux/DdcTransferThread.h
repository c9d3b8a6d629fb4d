#pragma once

#include "Lumerest/DdcTransfers.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace lumerest::platform {
class MainLoop;
} // namespace lumerest::platform

namespace lumerest::linuxdesktop {

// One thread for every DDC/CI transfer of the program, so a monitor that is slow to answer holds
// only it: one transfer at a time, in the order given, as on the main thread before. Each
// transfer's `done` is posted to the main loop. Made and destroyed on the main thread; the
// destructor waits for the transfer under way and drops the rest.
class DdcTransferThread final : public DdcTransfers {
public:
    explicit DdcTransferThread(platform::MainLoop& mainLoop);
    DdcTransferThread(const DdcTransferThread&) = delete;
    DdcTransferThread& operator=(const DdcTransferThread&) = delete;
    DdcTransferThread(DdcTransferThread&&) = delete;
    DdcTransferThread& operator=(DdcTransferThread&&) = delete;
    ~DdcTransferThread() override;

    void run(std::function<void()> transfer, std::function<void()> done) override;
    void wait() override;

private:
    void serve();

    platform::MainLoop& mainLoop_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::pair<std::function<void()>, std::function<void()>>> queue_;
    bool working_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace lumerest::linuxdesktop
