/*
 * Brings the settings window to its application page against an in-process simulator, and holds
 * the event-loop helpers for GUI runs. The constructor writes the simulator's address into the
 * store, Store() can add further values, and Open() then builds the window, which is why stored
 * values have to come first. WaitUntil() and Settle() run the event loop on the calling thread.
 */
#include "tests/support/gui/ApplicationPage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

#include <thread>

#include "common/APIRegistry.h"
#include "common/Parameters.h"
#include "settings/AppConfig.h"
#include "settings/Main.h"

namespace {

void SetUpNames()
{
    // The names the window sets at its start, so that the store can be filled before it exists.
    InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", ">> Tickets Service >>");
}

} // namespace

TApplicationPage::TApplicationPage()
{
    SetUpNames();
    Store(RegBs2ApiProtocol, "http");
    Store(RegBs2ApiIp, FServer.Host());
    Store(RegBs2ApiPort, FServer.Port());
}

TApplicationPage::~TApplicationPage() = default;

void TApplicationPage::Store(const std::string& name, const std::string& value)
{
    SetUpNames();
    TAPIRegistry::SetString(ConfigKey, name, value);
}

std::string TApplicationPage::Stored(const std::string& name)
{
    return TAPIRegistry::GetString(ConfigKey, name);
}

bool TApplicationPage::Open()
{
    FWindow = std::make_unique<TFMain>();
    FWindow->show();
    TFAppConfig& frame = *FWindow->FAppConfig;
    frame.E_bs2_userid->setText(TSimulatorServer::AdminLogin);
    frame.E_bs2_password->setText(TSimulatorServer::AdminPassword);
    frame.btn_try_api_login->click();
    // The button is read straight after the click, so the connection test has to finish inside
    // click().
    if (!frame.Btn_AccesAplicacio->isVisible() || !frame.Btn_AccesAplicacio->isEnabled())
        return false;
    frame.Btn_AccesAplicacio->click();
    return FWindow->TC->currentWidget() == FWindow->TI_aplicacio;
}

void TApplicationPage::Destroy()
{
    FWindow.reset();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    // The condition is tested before the deadline, so even a zero timeout checks it once.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        // Polling: some conditions change on other threads without posting anything here.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

QStringList Lines(const QPlainTextEdit* memo)
{
    const QString text = memo->toPlainText();
    // Splitting an empty text would give one empty line, not none; "a\n" still gives two, "a" and
    // "".
    return text.isEmpty() ? QStringList() : text.split('\n');
}

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

void Settle()
{
    // Handling one event can post another, so a single pass may leave work behind.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QApplication& BenchApplication()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so both must live as long as it does.
    static int argc = 1;
    static char name[] = "bench_settings";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
}
