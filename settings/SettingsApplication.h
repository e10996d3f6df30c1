#pragma once

#include <QApplication>

/// The program's application object: an exception that a handler let escape is caught here, before it can
/// unwind through Qt's event loop, and goes to the general error handling.
class TSettingsApplication : public QApplication
{
    Q_OBJECT
public:
    TSettingsApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
