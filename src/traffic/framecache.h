#pragma once

// A group box keeps a picture of itself (frame and title) and paints from it. A label or bar
// inside that changes makes the box paint the strip beneath it; drawing the frame through the
// style each time cost more than all the rest of such a repaint.

#include <QObject>

#include <memory>

class QGroupBox;

class FrameCache final : public QObject {
    Q_OBJECT
public:
    // Installs itself on `box` and lives as long as it.
    static void keep(QGroupBox* box);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    ~FrameCache() override;

private:
    explicit FrameCache(QGroupBox* box);

    struct Picture;
    std::unique_ptr<Picture> m_picture;
};
