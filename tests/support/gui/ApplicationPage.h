#pragma once

#include <QStringList>

#include <chrono>
#include <functional>
#include <ostream>
#include <memory>
#include <string>

#include "tests/support/SimulatorFixture.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/gui/TestDialogs.h"

class QApplication;
class QPlainTextEdit;
class TFMain;

/// The settings window on its application page, reached the way a user does: a connection test against an
/// in-process simulator (over http) that passes, then the button to the application page. A temp store, and
/// message boxes answered by the test. Values put in the store before Open() are what the editors load.
class TApplicationPage
{
public:
    TApplicationPage();
    ~TApplicationPage();
    TApplicationPage(const TApplicationPage&) = delete;
    TApplicationPage& operator=(const TApplicationPage&) = delete;

    /// Stores one value of the settings key.
    void Store(const std::string& name, const std::string& value);
    /// A value of the settings key; empty when missing.
    std::string Stored(const std::string& name);
    /// Makes and shows the window and goes to the application page: a passing connection test, then the button
    /// to the page. False when the test did not pass or the page is not shown.
    bool Open();
    /// Destroys the window without closing it first.
    void Destroy();

    TFMain& Window() { return *FWindow; }
    TSimulatorServer& Server() { return FServer; }
    TTestDialogs& Messages() { return FDialogs; }

private:
    TTempRegistry FStore;
    TSimulatorServer FServer;
    TTestDialogs FDialogs;
    std::unique_ptr<TFMain> FWindow;
};

/// The one application object of a benchmark program, made on first use, offscreen unless the caller chose a
/// platform.
QApplication& BenchApplication();

/// Runs the event loop until `condition` holds; false when `timeout` passes first.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
/// Handles what is pending (layouts above all), so that a screenshot shows the settled window.
void Settle();
/// Lets test failures show texts.
void PrintTo(const QString& text, std::ostream* out);
/// The memo's lines; none for an empty memo.
QStringList Lines(const QPlainTextEdit* memo);
