/*
 * Sets the height of the widget above from a drag: a press records the pointer's screen position
 * and that height, and each move works from those two, so rounding does not add up.
 */
#include "settings/Splitter.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

TSplitter::TSplitter(QWidget* above, QWidget* parent) : QWidget(parent), FAbove(above)
{
    setFixedHeight(10);
    setCursor(Qt::SplitVCursor);
}

void TSplitter::mousePressEvent(QMouseEvent* event)
{
    // Screen coordinates, because the bar itself moves as the height changes.
    FPressY = qRound(event->globalPosition().y());
    FPressHeight = FAbove->height();
}

void TSplitter::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Pressed at 300 with height 100 and moved to 180, this gives max(20, -20) = 20.
    const int height = std::max(FMinSize, FPressHeight + qRound(event->globalPosition().y()) - FPressY);
    FAbove->setFixedHeight(height);
}

void TSplitter::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    const int middle = height() / 2;
    const int centre = width() / 2;
    for (int dx = -12; dx <= 12; dx += 6)
        painter.drawPoint(centre + dx, middle);
}
