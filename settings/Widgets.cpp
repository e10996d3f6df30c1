#include "settings/Widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, const QRect& place)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    SetBold(label);
    // The design widths were made for a narrower font than many desktops have: the label grows to its text
    // rather than cutting it or drawing it smaller.
    label->setGeometry(place.x(), place.y(), std::max(place.width(), LabelTextWidth(label)), place.height());
    return label;
}

int LabelTextWidth(const QLabel* label)
{
    return label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin() + 1;
}

QLineEdit* MakeEdit(QWidget* parent, const QString& name, const QString& text, const QRect& place)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setGeometry(place);
    return edit;
}

void SetBold(QWidget* widget)
{
    QFont font = widget->font();
    font.setBold(true);
    widget->setFont(font);
}

void SetTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    // Labels draw with WindowText and edits with Text, so both roles are set.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

void TWrappingButton::paintEvent(QPaintEvent* /*event*/)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style does not wrap a caption, so it gets none and paints only the rest.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).adjusted(2, 0, -2, 0);
    painter.drawItemText(area, Qt::AlignCenter | Qt::TextWrapAnywhere, palette(), isEnabled(), text(),
                         QPalette::ButtonText);
}

namespace {
// One turn in a little over a second, in steps small enough to look smooth.
constexpr int TurnStepDegrees = 15;
constexpr int TurnStepMs = 40;
constexpr int ArcSpanDegrees = 100;
} // namespace

TBusyIndicator::TBusyIndicator(QWidget* parent) : QWidget(parent)
{
    // Nothing but the ring is painted: the parent shows through everywhere else, and clicks pass to it.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(false);
    FTimer.setInterval(TurnStepMs);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        FAngle = (FAngle + 360 - TurnStepDegrees) % 360;
        update();
    });
}

void TBusyIndicator::SetRunning(bool running)
{
    FRunning = running;
    UpdateTimer();
    update();
}

void TBusyIndicator::UpdateTimer()
{
    // A hidden indicator costs nothing.
    if (FRunning && isVisible())
        FTimer.start();
    else
        FTimer.stop();
}

void TBusyIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    UpdateTimer();
}

void TBusyIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    UpdateTimer();
}

void TBusyIndicator::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height());
    const qreal thickness = std::max(2.0, side / 9.0);
    const QRectF ring = QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side)
                            .adjusted(thickness, thickness, -thickness, -thickness);
    QColor track = palette().color(QPalette::Highlight);
    track.setAlpha(60);
    painter.setPen(QPen(track, thickness, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(ring);
    if (!FRunning)
        return;
    painter.setPen(QPen(palette().color(QPalette::Highlight), thickness, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree.
    painter.drawArc(ring, FAngle * 16, ArcSpanDegrees * 16);
}
