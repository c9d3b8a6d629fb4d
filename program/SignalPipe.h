#pragma once

#include <QSocketNotifier>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace lumerest::program {

// Turns termination signals into a call on the main loop: the handler only writes the signal
// number into a pipe, and the loop reads it when it is free, so the work that ends the program
// runs in ordinary code. One object per process; needs a QCoreApplication.
class SignalPipe {
public:
    SignalPipe(std::initializer_list<int> signalNumbers, std::function<void(int signalNumber)> onSignal);
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;
    // Leaves the signals ignored: the process is ending, and a second signal during the rest of
    // its teardown must not turn a clean end into a killed one.
    ~SignalPipe();

private:
    void readSignals();

    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<int> signals_;
};

} // namespace lumerest::program
