#include "tests/support/gui/Screens.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

bool SaveScreen(QWidget* widget, const QString& name)
{
    const QString folder = QStringLiteral(TOVRIN_SCREENS_DIR);
    QDir().mkpath(folder);
    return widget->grab().save(folder + "/" + name + ".png");
}
