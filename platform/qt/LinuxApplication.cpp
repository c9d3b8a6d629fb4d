#include "platform/qt/LinuxApplication.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QWidget>

#include <utility>

namespace lumerest::qt {

LinuxApplication::LinuxApplication(QString version, QString description)
    : version_(std::move(version)), description_(std::move(description))
{
}

LinuxApplication::~LinuxApplication()
{
    delete about_.data();
}

void LinuxApplication::showAbout()
{
    if (!about_) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, "About Lumerest",
                                    "<b>Lumerest</b> " + version_.toHtmlEscaped() + "<p>" +
                                        description_.toHtmlEscaped() + "</p>",
                                    QMessageBox::Ok);
        box->setObjectName("LumerestAbout");
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->setAccessibleName("About Lumerest");
        about_ = box;
    }
    about_->show();
    about_->raise();
}

void LinuxApplication::activate()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window != about_) {
            window->raise();
            window->activateWindow();
            return;
        }
    }
}

void LinuxApplication::terminate()
{
    // exit, not quit: Qt's quit first asks every window to close and gives up when one refuses,
    // so no window can ever keep Quit from ending the program.
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace lumerest::qt
