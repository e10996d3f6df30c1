/*
 * Turns a captured exception into a message box; only a std::exception has a text to show,
 * anything else keeps the general one.
 */
#include "settings/ErrorHandling.h"

#include <QApplication>
#include <QString>

#include <stdexcept>

#include "settings/Dialogs.h"

void HandleException(std::exception_ptr error)
{
    QString text = QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        text = QString::fromStdString(e.what());
    } catch (...) {
    }
    Dialogs().ShowMessage(QApplication::activeWindow(), text);
}
