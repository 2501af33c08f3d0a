#pragma once

// A group box keeps a picture of itself (frame and title) and paints from it. A label or bar
// inside that changes makes the box paint the strip beneath it; drawing the frame through the
// style each time cost more than all the rest of such a repaint.

#include <QObject>

#include <memory>

class QGroupBox;
class QString;
class QStyleOptionGroupBox;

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

// What a group box that is neither checkable nor pressed hands the style to draw itself.
QStyleOptionGroupBox groupBoxOption(const QGroupBox* box);

// A new title repaints the title, not the whole box with all it holds. Only a title that comes
// or goes moves the frame, and repaints it all.
void setFrameTitle(QGroupBox* box, const QString& title);
