#pragma once

// A scrolling line graph of the last 100 values of a collection, drawn into a picture box:
// background, optional border rectangles, an optional 20 x 10 grid, and one polyline whose
// heights are the values in percent of the plot height. The collection is the history: Draw
// trims it to its newest 100 values.

#include "traffic/picturebox.h"

#include <QList>

using GraphValues = QList<double>;

class clsLineGraph final {
public:
    quint32 GridColor() const { return m_gridColor; }
    void setGridColor(quint32 vData) { m_gridColor = vData; }
    bool GridVisible() const { return m_gridVisible; }
    void setGridVisible(bool vData) { m_gridVisible = vData; }
    quint32 BorderColor() const { return m_borderColor; }
    void setBorderColor(quint32 vData) { m_borderColor = vData; }
    qint16 BorderSize() const { return m_borderSize; }
    void setBorderSize(qint16 vData) { m_borderSize = vData; }
    quint32 PicForeground() const { return m_foreground; }
    void setPicForeground(quint32 vData) { m_foreground = vData; }
    quint32 PicBackground() const { return m_background; }
    void setPicBackground(quint32 vData) { m_background = vData; }
    GraphValues* DataCollection() const { return m_data; }
    void setDataCollection(GraphValues* vData) { m_data = vData; }
    DrawSurface* PictureBox() const { return m_picture; }
    void setPictureBox(DrawSurface* vData) { m_picture = vData; }

    // Redraws the whole surface from the current values. A fault (no surface, no collection,
    // fewer than 100 values, a coordinate that is not finite) ends it quietly, keeping what
    // was drawn so far.
    void Draw();

private:
    DrawSurface* m_picture = nullptr;
    GraphValues* m_data = nullptr;
    quint32 m_background = 0;
    quint32 m_foreground = 0;
    qint16 m_borderSize = 0;
    quint32 m_borderColor = 0;
    bool m_gridVisible = false;
    quint32 m_gridColor = 0;
};
