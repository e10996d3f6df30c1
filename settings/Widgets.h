#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <QPushButton>
#include <QTimer>

class QLabel;
class QLineEdit;
class QWidget;

/// The framework colours the window uses by name.
inline const QColor ColourRed{0xFF, 0x00, 0x00};
inline const QColor ColourGreen{0x00, 0x80, 0x00};

/// A push button whose text wraps onto further lines, anywhere in a word when it must (paths hold no blanks).
class TWrappingButton : public QPushButton
{
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A busy indicator: a ring with an arc that turns while it runs, drawn on a transparent background so that
/// what lies under it (the button it sits over) stays visible. It turns only while it runs and is shown.
class TBusyIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit TBusyIndicator(QWidget* parent = nullptr);

    void SetRunning(bool running);
    bool Running() const { return FRunning; }
    /// True while the arc is being turned (running and shown).
    bool Turning() const { return FTimer.isActive(); }
    /// Where the arc starts, in degrees counter-clockwise from three o'clock.
    int Angle() const { return FAngle; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void UpdateTimer();

    QTimer FTimer;
    bool FRunning = false;
    int FAngle = 90;
};

/// A bold label in `parent` at `place` (design pixels), made wider where its text needs it.
QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, const QRect& place);
/// The width that shows all of the label's text in its font.
int LabelTextWidth(const QLabel* label);
/// An edit in `parent` at `place` with `text`.
QLineEdit* MakeEdit(QWidget* parent, const QString& name, const QString& text, const QRect& place);
void SetBold(QWidget* widget);
/// The colour of this widget's own text only; its children keep theirs.
void SetTextColour(QWidget* widget, const QColor& colour);
