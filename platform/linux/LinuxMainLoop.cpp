#include "platform/linux/LinuxMainLoop.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace lumerest::linuxdesktop {

LinuxMainLoop::LinuxMainLoop() : context_(std::make_unique<QObject>())
{
}

LinuxMainLoop::~LinuxMainLoop()
{
    alive_.reset();
}

void LinuxMainLoop::post(std::function<void()> work)
{
    // Queued calls to one receiver are delivered in the order they were posted.
    QMetaObject::invokeMethod(context_.get(), [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

platform::Subscription LinuxMainLoop::postAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    auto* timer = new QTimer(context_.get());
    timer->setSingleShot(true);
    // Precise: a coarse timer may fire up to 5 % early, and "at least `delay`" is the contract.
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)]() mutable {
        const auto run = std::move(work);
        timer->deleteLater();
        run();
    });
    timer->start(std::max(delay, std::chrono::milliseconds(0)));
    return platform::Subscription(alive_, [guarded = QPointer<QTimer>(timer)] {
        if (guarded) {
            // Never deleted outright: the release may come from inside the timer's own work.
            guarded->stop();
            guarded->deleteLater();
        }
    });
}

} // namespace lumerest::linuxdesktop
