#include "settings/AppConfig.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

#include <atomic>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "common/Parameters.h"
#include "platform/system/System.h"
#include "settings/ErrorHandling.h"
#include "settings/Widgets.h"

namespace {

struct TStateTexts
{
    const char* Text;
    const char* Sentence;
};

// In the order of TServiceState.
constexpr TStateTexts StateTexts[] = {
    {"Stopped", " service has been stopped."},
    {"Start Pending", " service is pending to start."},
    {"Stop Pending", " service is pending to stop."},
    {"Running", " service has been started."},
    {"Continue Pending", " service is still pending."},
    {"Pause Pending", " service is pending to pause."},
    {"Paused", " service is paused."},
};

QString ServiceStateText(TServiceState state)
{
    return StateTexts[static_cast<std::size_t>(state)].Text;
}

QString ServiceStateMessage(TServiceState state)
{
    return QString::fromStdString(ApplicationName + StateTexts[static_cast<std::size_t>(state)].Sentence);
}

constexpr int SmallestFontPixels = 8;

/// Shows `text` from its start, in the design's font size or, when that is too wide for the edit, a smaller one.
void ShowFitting(QLineEdit* edit, const QString& text, int designPixels)
{
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    // QLineEdit keeps a margin of 2 pixels on each side of its text inside the frame.
    const int room = edit->contentsRect().width() - 2 * frame - 2 * 2;
    QFont font = edit->font();
    font.setPixelSize(designPixels);
    while (QFontMetrics(font).horizontalAdvance(text) > room && font.pixelSize() > SmallestFontPixels)
        font.setPixelSize(font.pixelSize() - 1);
    edit->setFont(font);
    edit->setText(text);
    edit->setCursorPosition(0);
}

/// Set once the application's event loop has ended; the workers read it while they wait for the sc tool.
std::atomic<bool> ApplicationTerminated{false};

/// The application object as creating the service sees it; taken on the UI thread.
TApplicationHooks ApplicationHooks()
{
    static QPointer<QCoreApplication> watched;
    if (QCoreApplication* application = QCoreApplication::instance(); application != watched) {
        watched = application;
        QObject::connect(application, &QCoreApplication::aboutToQuit, application,
                         [] { ApplicationTerminated = true; });
    }
    TApplicationHooks hooks;
    hooks.UiThread = std::this_thread::get_id();
    hooks.ProcessMessages = [] { QCoreApplication::processEvents(); };
    hooks.Terminated = [] { return ApplicationTerminated.load(); };
    return hooks;
}

} // namespace

TThreadGestioServei::TThreadGestioServei(std::string t_accio, TBusyIndicator* t_ain, QPushButton* t_btn)
    : accio(std::move(t_accio)), ain(t_ain), btn(t_btn)
{
}

TThreadGestioServei::~TThreadGestioServei()
{
    if (FThread.joinable())
        FThread.join();
}

void TThreadGestioServei::SetOnTerminate(QObject* receiver, std::function<void(TThreadGestioServei*)> onTerminate)
{
    FReceiver = receiver;
    FOnTerminate = std::move(onTerminate);
}

void TThreadGestioServei::Start()
{
    QObject* receiver = FReceiver.data();
    FThread = std::thread([this, receiver] {
        try {
            Execute();
        } catch (const std::exception& e) {
            FFatalException = e.what();
        } catch (...) {
            FFatalException = "Unknown error";
        }
        if (receiver && FOnTerminate) {
            // The posted call owns its own copy of the event: the handler may release this object. Qt drops it
            // when the receiver is destroyed before it is delivered.
            QMetaObject::invokeMethod(
                receiver, [onTerminate = FOnTerminate, self = this] { onTerminate(self); }, Qt::QueuedConnection);
        }
    });
}

void TThreadGestioServei::Execute()
{
    TServiceManager manager;
    manager.SetScProgram(programFolder + "/sc");
    manager.SetActive(true);
    if (accio == "start") {
        manager.ServiceByName(ServiceShortName)->ServiceStart(true);
    } else if (accio == "stop") {
        manager.ServiceByName(ServiceShortName)->ServiceStop(true);
    } else if (accio == "create") {
        // The service program beside this program, not in the current directory: a program started from
        // another folder would register a path that does not exist.
        manager.CreateService(application, ServiceShortName, ServiceDisplayName, programFolder + "/" + ProgramStem);
    }
}

std::string TFAppConfig::RunningProgramFolder()
{
    try {
        return std::filesystem::path(ProgramFile()).parent_path().string();
    } catch (const std::exception&) {
        return std::filesystem::current_path().string();
    }
}

void TFAppConfig::Btn_ServiceClick(QObject* Sender)
{
    AIndicator_ActualitzarServei->SetRunning(false);
    AIndicator_ActualitzarServei->hide();
    Btn_Service->setEnabled(true);

    std::optional<TServiceState> state;
    try {
        TServiceManager manager;
        manager.SetActive(true);
        state = manager.ServiceByName(ServiceShortName)->State();
    } catch (const std::exception&) {
        // Not installed, no service control, or a state it does not know: all read as a missing service.
    }

    if (!state) {
        if (Sender) {
            StartServiceAction("create");
            return;
        }
        ShowFitting(E_Service_Status, "Not Exist", ServiceFontPixels);
        ShowFitting(E_Service, QString::fromStdString(ApplicationName + " service not created."), ServiceFontPixels);
        Btn_Service->setText("Create");
        for (const QPointer<QFrame>& panel : FPanelSettings)
            if (panel)
                panel->setEnabled(true);
        return;
    }

    if (Sender && *state == TServiceState::ssStopped)
        StartServiceAction("start");
    else if (Sender && *state == TServiceState::ssRunning)
        StartServiceAction("stop");
    // The state read before the action: a click shows where the service was when it was clicked.
    ShowFitting(E_Service_Status, ServiceStateText(*state), ServiceFontPixels);
    ShowFitting(E_Service, ServiceStateMessage(*state), ServiceFontPixels);
    const bool running = *state == TServiceState::ssRunning;
    Btn_Service->setText(running ? "Stop" : "Start");
    // A running service has read its settings: they are not edited under it.
    for (const QPointer<QFrame>& panel : FPanelSettings)
        if (panel)
            panel->setEnabled(!running);
}

void TFAppConfig::StartServiceAction(const std::string& accio)
{
    AIndicator_ActualitzarServei->show();
    AIndicator_ActualitzarServei->SetRunning(true);
    Btn_Service->setEnabled(false);

    auto worker = std::make_unique<TThreadGestioServei>(accio, AIndicator_ActualitzarServei, Btn_Service);
    worker->programFolder = FProgramFolder;
    worker->application = ApplicationHooks();
    worker->SetOnTerminate(this, [this](TThreadGestioServei* done) { ThreadGestioServei_Terminate(done); });
    TThreadGestioServei* started = worker.get();
    FServiceWorkers.push_back(std::move(worker));
    started->Start();
}

void TFAppConfig::ThreadGestioServei_Terminate(TThreadGestioServei* Sender)
{
    ReportingErrors([this] { Btn_ServiceClick(nullptr); })();
    for (auto it = FServiceWorkers.begin(); it != FServiceWorkers.end(); ++it) {
        if (it->get() == Sender) {
            FServiceWorkers.erase(it);
            break;
        }
    }
}
