/*
 * Supplies the icon from the built-in images, or else paints it. The painting needs no image file,
 * and its order matters, since later shapes cover earlier ones. Both functions need a
 * QGuiApplication, as QPixmap does.
 */
#include "platform/widgets/AppIcon.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

namespace meterling {

QIcon appIcon() {
    QIcon icon;
    for (const int size : {48, 128, 256}) {
        const QString file = QStringLiteral(":/meterling/icons/%1.png").arg(size);
        // A missing size is skipped, so one image is enough; the drawing is used only when none
        // was added.
        if (QFile::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    if (icon.isNull())
        icon.addPixmap(drawnAppIcon(256));
    return icon;
}

QPixmap drawnAppIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on the 256-unit grid of the scalable icon.
    painter.scale(size / 256.0, size / 256.0);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x2a, 0x44));
    painter.drawRoundedRect(QRectF(16, 16, 224, 224), 48, 48);

    const QRectF dial(48, 76, 160, 160); // the arc's circle: centre (128, 156), radius 80
    QPen arc(QColor(0x3d, 0x4d, 0x70), 24, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Angles are in sixteenths of a degree, counterclockwise from three o'clock: this is the upper
    // half circle.
    painter.drawArc(dial, 0, 180 * 16);
    arc.setColor(QColor(0xf5, 0xa6, 0x23));
    painter.setPen(arc);
    // From 72 to 180 degrees, so 108 of 180: the left 60% of the dial.
    painter.drawArc(dial, 72 * 16, 108 * 16);

    painter.setPen(QPen(Qt::white, 10, Qt::SolidLine, Qt::RoundCap));
    // The needle is 62 units long at 72 degrees, where the bright arc ends: 128 + 62 cos 72° =
    // 147.16 and 156 - 62 sin 72° = 97.03.
    painter.drawLine(QPointF(128, 156), QPointF(147.16, 97.03));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(128, 156), 14, 14);
    painter.setBrush(QColor(0x3d, 0x4d, 0x70));
    painter.drawRoundedRect(QRectF(88, 186, 80, 14), 7, 7);
    return pixmap;
}

} // namespace meterling
