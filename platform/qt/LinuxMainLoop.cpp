#include "platform/qt/LinuxMainLoop.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace lumerest::qt {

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

platform::Subscription LinuxMainLoop::watchReadable(int fd, std::function<void()> ready)
{
    auto* notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, context_.get());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [ready = std::move(ready)] { ready(); });
    return platform::Subscription(alive_, [guarded = QPointer<QSocketNotifier>(notifier)] {
        if (guarded) {
            // The release may come from inside the notifier's own delivery.
            guarded->setEnabled(false);
            guarded->deleteLater();
        }
    });
}

platform::Subscription LinuxMainLoop::beforeWaiting(std::function<void()> work)
{
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr) {
        return {};
    }
    auto connection = std::make_shared<QMetaObject::Connection>(QObject::connect(
        dispatcher, &QAbstractEventDispatcher::aboutToBlock, context_.get(), [work = std::move(work)] { work(); }));
    return platform::Subscription(alive_, [connection] { QObject::disconnect(*connection); });
}

} // namespace lumerest::qt
