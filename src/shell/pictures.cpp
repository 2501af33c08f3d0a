/*
 * Draws a close picture of the given side onto a transparent square pixmap: a red disc with a
 * light rim and a white, round-capped diagonal cross at its centre.
 */
#include "shell/pictures.h"

#include <QPainter>
#include <QPen>

QPixmap ClosePicture(int side)
{
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The rim is side/16, but at least 1.5; side 32 gives 2. The disc is inset by the rim so its
    // stroke stays inside the pixmap.
    const qreal rim = qMax<qreal>(1.5, side / 16.0);
    const QRectF disc = QRectF(0, 0, side, side).adjusted(rim, rim, -rim, -rim);
    p.setPen(QPen(QColor(0xE0, 0xE0, 0xE0), rim));
    p.setBrush(QColor(0xC8, 0x28, 0x28));
    p.drawEllipse(disc);
    const qreal arm = side * 0.22;
    const QPointF c = disc.center();
    p.setPen(QPen(Qt::white, qMax<qreal>(2.0, side / 9.0), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
    p.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
    return pm;
}
