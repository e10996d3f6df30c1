#include "tests/support/gui/Screens.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

bool SaveScreenAsIs(QWidget* widget, const QString& name)
{
    const QString folder = QStringLiteral(TOVRIN_SCREENS_DIR);
    QDir().mkpath(folder);
    return widget->grab().save(folder + "/" + name + ".png");
}

bool SaveScreen(QWidget* widget, const QString& name)
{
    // Pending layout requests first, so the picture is what a user would see.
    QCoreApplication::sendPostedEvents();
    return SaveScreenAsIs(widget, name);
}
