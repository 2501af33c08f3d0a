/*
 * Every drawing call paints into the persistent m_image, and paintEvent copies that image inside
 * an optional one-pixel frame. Outside a batch, each call repaints the whole widget and drops the
 * m_shown snapshot. Inside a batch (m_batch above 0), lines and boxes share one painter, and the
 * outermost endBatch compares the image with m_shown row by row, so that only the changed band is
 * repainted. Cls, PSet and resizes end the shared painter before they replace or write m_image
 * directly; the next batched shape opens a fresh one through batchPainter.
 */
#include "traffic/picturebox.h"

#include "shell/vb.h"

#include <QPainter>
#include <QResizeEvent>

#include <climits>
#include <cstring>
#include <cmath>

PictureBox::PictureBox(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A 1×1 placeholder until the first Cls or resize gives the image the widget's inner size.
    m_image = QImage(QSize(1, 1), QImage::Format_RGB32);
    m_image.fill(vbColor(m_backColor));
}

void PictureBox::setAutoRedraw(bool on)
{
    m_autoRedraw = on;
}

QSize PictureBox::innerSize() const
{
    const int frame = m_borderStyle == 1 ? 1 : 0;
    return QSize(std::max(0, width() - 2 * frame), std::max(0, height() - 2 * frame));
}

void PictureBox::setBorderStyle(int style)
{
    m_borderStyle = style;
    // The image keeps its size here; only the next Cls or resize fits it to the new inner size.
    update();
}

double PictureBox::ScaleWidth() const
{
    const int px = innerSize().width();
    // There are 15 twips to a pixel: an inner width of 200 pixels reads as 3000 in twips.
    return m_scaleMode == vbTwips ? px * 15.0 : px;
}

double PictureBox::ScaleHeight() const
{
    const int px = innerSize().height();
    return m_scaleMode == vbTwips ? px * 15.0 : px;
}

QPainter* PictureBox::batchPainter()
{
    // Outside a batch there is no shared painter, so drawInColor opens a local one for the single
    // shape.
    if (m_batch == 0)
        return nullptr;
    if (!m_painter)
        m_painter = std::make_unique<QPainter>(&m_image);
    return m_painter.get();
}

void PictureBox::Cls()
{
    m_painter.reset();
    // An empty inner size (a widget not laid out yet) keeps the old image, so the fill still has
    // something to fill.
    if (m_image.size() != innerSize() && !innerSize().isEmpty())
        m_image = QImage(innerSize(), QImage::Format_RGB32);
    m_image.fill(vbColor(m_backColor));
    drawn();
}

void PictureBox::setBackColor(quint32 color)
{
    m_backColor = color;
    Cls();
}

QPoint PictureBox::toPixel(float x, float y) const
{
    const auto px = [this](float v) {
        double d = m_scaleMode == vbTwips ? double(v) / 15 : double(v);
        // NaN becomes a far-off point that the painter clips and PSet skips; for example, 150
        // twips maps to 10 pixels.
        if (std::isnan(d))
            d = -1.0e6;
        // A point far outside the surface is cut off by the painter; keep it a valid int.
        return int(std::clamp(std::round(d), -1.0e6, 1.0e6));
    };
    return QPoint(px(x), px(y));
}

void PictureBox::drawInColor(quint32 color, const std::function<void(QPainter&)>& draw)
{
    // Inside a batch one painter serves every shape; outside, each shape has its own.
    QPainter local;
    QPainter* p = batchPainter();
    if (!p && local.begin(&m_image))
        p = &local;
    if (!p)
        return;
    p->setPen(vbColor(color));
    draw(*p);
    drawn();
}

void PictureBox::Box(float x1, float y1, float x2, float y2, quint32 color)
{
    const QPoint a = toPixel(x1, y1), b = toPixel(x2, y2);
    // QRect(a, b) includes both corners, and a one-pixel outline is drawn one pixel beyond the
    // width. Shrinking by one keeps the outline on the corners: (0,0)–(9,9) outlines pixels 0 to
    // 9. normalized() accepts corners given in either order.
    drawInColor(color, [&](QPainter& p) { p.drawRect(QRect(a, b).normalized().adjusted(0, 0, -1, -1)); });
}

void PictureBox::Line(float x1, float y1, float x2, float y2, quint32 color)
{
    const QPoint a = toPixel(x1, y1), b = toPixel(x2, y2);
    drawInColor(color, [&](QPainter& p) { p.drawLine(a, b); });
}

void PictureBox::PSet(float x, float y, quint32 color)
{
    m_painter.reset();
    const QPoint pt = toPixel(x, y);
    // Points off the image, including the clamped far-off ones, draw nothing.
    if (m_image.rect().contains(pt))
        m_image.setPixelColor(pt, vbColor(color));
    drawn();
}

void PictureBox::drawn()
{
    if (m_batch > 0)
        return;
    // A null m_shown has size 0×0, so the next endBatch repaints the whole image instead of
    // trusting a stale snapshot.
    m_shown = QImage();
    update();
}

void PictureBox::beginBatch()
{
    ++m_batch;
}

void PictureBox::endBatch()
{
    // An unmatched endBatch does nothing, and inner ones only count down; only the outermost
    // repaints.
    if (m_batch == 0 || --m_batch > 0)
        return;
    m_painter.reset();
    // Only the rows that differ from what is on show are repainted; a picture drawn the same
    // as the last one repaints nothing.
    const int frame = m_borderStyle == 1 ? 1 : 0;
    // After a resize, or a Cls that reallocated the image, the sizes differ and the whole image is
    // repainted.
    if (m_shown.size() != m_image.size() || m_shown.format() != m_image.format()) {
        update(QRect(QPoint(frame, frame), m_image.size()));
    } else {
        // Format_RGB32 has 4 bytes per pixel; only the pixel bytes of each row are compared.
        const qsizetype bytes = qsizetype(m_image.width()) * 4;
        int top = -1, bottom = -1;
        for (int y = 0; y < m_image.height(); ++y) {
            if (std::memcmp(m_image.constScanLine(y), m_shown.constScanLine(y), size_t(bytes)) != 0) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        }
        if (top < 0)
            return;
        // If rows 3 to 7 differ, the update covers five rows starting at frame + 3.
        update(QRect(frame, frame + top, m_image.width(), bottom - top + 1));
    }
    // copy() makes a deep copy, so the snapshot stays as it was shown while later batches draw
    // into m_image.
    m_shown = m_image.copy();
}

void PictureBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int frame = m_borderStyle == 1 ? 1 : 0;
    if (frame) {
        p.setPen(QColor(100, 100, 100));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    p.drawImage(frame, frame, m_image);
}

void PictureBox::resizeEvent(QResizeEvent* event)
{
    m_painter.reset();
    // The persistent image follows the size; what was drawn stays where it was.
    const QSize inner = innerSize();
    // A new size starts in the back colour with the old picture at the top-left: growing adds
    // background, shrinking crops.
    if (!inner.isEmpty() && inner != m_image.size()) {
        QImage grown(inner, QImage::Format_RGB32);
        grown.fill(vbColor(m_backColor));
        QPainter p(&grown);
        p.drawImage(0, 0, m_image);
        p.end();
        m_image = std::move(grown);
    }
    QWidget::resizeEvent(event);
}
