#include "settings/Widgets.h"

#include <QLabel>
#include <QLineEdit>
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
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

void TWrappingButton::paintEvent(QPaintEvent* /*event*/)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).adjusted(2, 0, -2, 0);
    painter.drawItemText(area, Qt::AlignCenter | Qt::TextWrapAnywhere, palette(), isEnabled(), text(),
                         QPalette::ButtonText);
}
