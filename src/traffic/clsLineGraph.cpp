/*
 * Draw paints everything inside one draw batch. It first forces persistent drawing, pixel scale
 * and the graph's background on the surface, then draws the border boxes, the grid and the
 * polyline. Values are percentages: one percent is a hundredth of the inner height, and one step
 * along x is a hundredth of the inner width.
 */
#include "traffic/clsLineGraph.h"

#include <cmath>

void clsLineGraph::Draw()
{
    DrawSurface* pic = m_picture;
    if (!pic)
        return;
    const DrawBatch batch(pic);
    if (!pic->AutoRedraw())
        pic->setAutoRedraw(true);
    pic->Cls();
    const int s = pic->BorderStyle();
    if (pic->ScaleMode() != DrawSurface::vbPixels)
        pic->setScaleMode(DrawSurface::vbPixels);
    if (pic->BackColor() != m_background)
        pic->setBackColor(m_background);

    const double W = pic->ScaleWidth();
    const double H = pic->ScaleHeight();
    const int b = m_borderSize;
    // Draws b + 1 nested boxes, one pixel apart, each shrunk on the right and bottom by the
    // surface's border style.
    for (int a = 0; a <= b && b > 0; ++a)
        pic->Box(float(a), float(a), float(W - (a + s)), float(H - (a + s)), m_borderColor);

    if (m_gridVisible) {
        // All grid boxes start at the corner (b, b); their far edges step by twentieths of the
        // inner width and tenths of the inner height, and serve as the grid lines.
        for (int i = 1; i <= 20; ++i)
            pic->Box(float(b), float(b), float((W - 2 * b) / 20 * i), float(H - 2 * b), m_gridColor);
        for (int i = 1; i <= 10; ++i)
            pic->Box(float(b), float(b), float(W - 2 * b), float((H - 2 * b) / 10 * i), m_gridColor);
    }

    if (!m_data || m_data->isEmpty())
        return;
    const double yStep = (pic->ScaleHeight() - 2 * b) / 100;
    const double xStep = (pic->ScaleWidth() - 2 * b) / 100;
    // This trims the caller's collection itself, not a copy of it.
    while (m_data->size() > 100)
        m_data->removeFirst();

    // Coordinates end up as float, so anything not finite or beyond about 3e38 stops the drawing.
    const auto finite = [](double v) { return std::isfinite(v) && std::fabs(v) < 3.0e38; };
    double prevX = b + 2;
    double prevY = (H - 2 * b) - yStep * m_data->at(0);
    if (!finite(prevY))
        return;
    for (int i = 1; i <= 100; ++i) {
        if (i > m_data->size())
            return;  // fewer than 100 values: the line stops after the last one
        // Value i sits (101 - i) steps left of the inner right edge. With b = 0 and W = 202, value
        // 1 lands at x = 2 and value 100 at 201.98; with fewer values the line covers only the
        // left part.
        double x = (W - 2 * b) - (101 - i) * xStep + 2;
        double y = (H - 2 * b) - yStep * m_data->at(i - 1);
        if (!finite(x) || !finite(y))
            return;
        if (x < b)
            x = b;
        if (y < b)
            y = b;
        pic->Line(float(prevX), float(prevY), float(x), float(y), m_foreground);
        prevX = x;
        prevY = y;
    }
}
