#pragma once

#include "platform/Application.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace lumerest::qt {

// The running Qt application: an About window, activation of the application's own window
// (the popup) and a normal quit, which runs the application's termination on the way out.
class LinuxApplication final : public platform::Application {
public:
    // `version` and `description` are shown in the About window.
    LinuxApplication(QString version, QString description);
    LinuxApplication(const LinuxApplication&) = delete;
    LinuxApplication& operator=(const LinuxApplication&) = delete;
    ~LinuxApplication() override;

    // Non-modal; shown again (not twice) when already open.
    void showAbout() override;
    // Raises and activates the application's visible top-level window, if any.
    void activate() override;
    // Leaves the main loop in a later turn; QCoreApplication::aboutToQuit follows.
    void terminate() override;

    [[nodiscard]] QWidget* aboutWindow() const { return about_.data(); }

private:
    QString version_;
    QString description_;
    QPointer<QWidget> about_;
};

} // namespace lumerest::qt
