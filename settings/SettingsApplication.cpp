/*
 * Passes each event on to Qt and, when a handler throws, gives the exception to HandleException
 * and returns false for the event.
 */
#include "settings/SettingsApplication.h"

#include "settings/ErrorHandling.h"

TSettingsApplication::TSettingsApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TSettingsApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}
