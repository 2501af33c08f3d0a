#pragma once

// A drawing surface with the picture box's model: a persistent image that keeps what was
// drawn between repaints, a clear operation, a scale in twips or pixels, a background colour
// whose change clears the surface, and outlines and lines in Windows colours.

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <functional>
#include <memory>

// What the line graph and the CPU chart draw on. Coordinates are in the surface's scale,
// from its top-left corner.
class DrawSurface {
public:
    enum ScaleModeValue { vbTwips = 1, vbPixels = 3 };

    virtual ~DrawSurface() = default;
    virtual bool AutoRedraw() const = 0;
    virtual void setAutoRedraw(bool on) = 0;
    virtual void Cls() = 0;
    virtual int ScaleMode() const = 0;
    virtual void setScaleMode(int mode) = 0;
    virtual quint32 BackColor() const = 0;
    virtual void setBackColor(quint32 color) = 0;
    virtual int BorderStyle() const = 0;
    // Inner width and height in the current scale.
    virtual double ScaleWidth() const = 0;
    virtual double ScaleHeight() const = 0;
    virtual void Box(float x1, float y1, float x2, float y2, quint32 color) = 0;
    virtual void Line(float x1, float y1, float x2, float y2, quint32 color) = 0;
    virtual void PSet(float x, float y, quint32 color) = 0;
    // Drawing between these two calls is one picture: it is shown when done, and only where
    // it differs from what is on show. Calls nest.
    virtual void beginBatch() {}
    virtual void endBatch() {}
};

// Keeps a batch open for the lifetime of the scope.
class DrawBatch {
public:
    explicit DrawBatch(DrawSurface* s) : m_s(s) { m_s->beginBatch(); }
    ~DrawBatch() { m_s->endBatch(); }
    DrawBatch(const DrawBatch&) = delete;
    DrawBatch& operator=(const DrawBatch&) = delete;

private:
    DrawSurface* m_s;
};

class PictureBox : public QWidget, public DrawSurface {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);

    bool AutoRedraw() const override { return m_autoRedraw; }
    void setAutoRedraw(bool on) override;
    void Cls() override;
    int ScaleMode() const override { return m_scaleMode; }
    void setScaleMode(int mode) override { m_scaleMode = mode; }
    quint32 BackColor() const override { return m_backColor; }
    void setBackColor(quint32 color) override;
    int BorderStyle() const override { return m_borderStyle; }
    void setBorderStyle(int style);
    double ScaleWidth() const override;
    double ScaleHeight() const override;
    void Box(float x1, float y1, float x2, float y2, quint32 color) override;
    void Line(float x1, float y1, float x2, float y2, quint32 color) override;
    void PSet(float x, float y, quint32 color) override;
    void beginBatch() override;
    void endBatch() override;

    // The persistent image (what the surface shows), for checks and screenshots.
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QSize innerSize() const;
    QPoint toPixel(float x, float y) const;
    QPainter* batchPainter();
    void drawInColor(quint32 color, const std::function<void(QPainter&)>& draw);
    void drawn();

    QImage m_image;
    QImage m_shown;  // what a batch last put on show; null once drawn outside a batch
    int m_batch = 0;
    std::unique_ptr<QPainter> m_painter;  // one painter for the lines and boxes of a batch
    bool m_autoRedraw = false;
    int m_scaleMode = vbTwips;
    quint32 m_backColor = 0x00F0F0F0;
    int m_borderStyle = 0;
};
