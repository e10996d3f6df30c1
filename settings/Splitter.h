#pragma once

#include <QWidget>

/// A 10-pixel bar that resizes the widget above it (its height, never below the minimum) when dragged; the
/// widgets below take the rest, as the layout gives it.
class TSplitter : public QWidget
{
    Q_OBJECT
public:
    TSplitter(QWidget* above, QWidget* parent);

    int MinSize() const { return FMinSize; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* FAbove;
    int FMinSize = 20;
    int FPressY = 0;
    int FPressHeight = 0;
};
