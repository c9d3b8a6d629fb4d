// The smallest Qt tray program: one icon, one tooltip, a left click that does nothing. The
// tray benchmark sets Lumerest's idle cost beside this one's.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 2));
        painter.drawRoundedRect(QRectF(3, 4, 18, 12.5), 3, 3);
    }
    QSystemTrayIcon tray(QIcon(QPixmap::fromImage(image)));
    tray.setToolTip("minimal tray");
    tray.show();
    return QApplication::exec();
}
