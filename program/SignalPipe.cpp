#include "program/SignalPipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace lumerest::program {

namespace {

// The write end, read by the async-signal-safe handler.
volatile std::sig_atomic_t writeEnd = -1;
int readEnd = -1;

extern "C" void onSignalReceived(int signalNumber)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe drops the byte: enough of them are waiting to end the program. (A cast to void
    // does not quiet the unused-result warning of the fortified write.)
    if (::write(writeEnd, &byte, 1) < 0) {
        // nothing to do in a signal handler
    }
    errno = saved;
}

} // namespace

SignalPipe::SignalPipe(std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)), signals_(signalNumbers)
{
    int fds[2] = {-1, -1};
    // Without a pipe no handler is installed, so the signals keep their previous effect.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    notifier_ = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readSignals(); });
    struct sigaction action {};
    action.sa_handler = onSignalReceived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : signals_) {
        ::sigaction(number, &action, nullptr);
    }
}

SignalPipe::~SignalPipe()
{
    for (const int number : signals_) {
        std::signal(number, SIG_IGN);
    }
    notifier_.reset();
    if (readEnd >= 0) {
        ::close(readEnd);
        ::close(writeEnd);
    }
    readEnd = -1;
    writeEnd = -1;
}

void SignalPipe::readSignals()
{
    unsigned char byte = 0;
    // The read end does not block, so the loop ends once the pipe is empty.
    while (::read(readEnd, &byte, 1) == 1) {
        onSignal_(byte);
    }
}

} // namespace lumerest::program
