#include "settings/Main.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "bs2api/BS2_API.h"
#include "common/Comuns.h"
#include "platform/json/Json.h"
#include "settings/AppConfig.h"
#include "settings/ErrorHandling.h"
#include "settings/Widgets.h"

/// The stream's way into the window. The client module's reader thread may deliver a frame while the window is
/// being destroyed, so it reaches the window only through this holder, which the window empties first thing
/// when it goes.
class TMonitorSink
{
public:
    explicit TMonitorSink(TFMain* window) : FWindow(window) {}

    /// Reader thread: a frame of the stream that monitor run `run` opened.
    void Deliver(const TJsonValue* jv, int run)
    {
        std::lock_guard lock(FLock);
        if (FWindow != nullptr)
            FWindow->WebSocketEvent(jv, run);
    }

    /// UI thread; once it returns no frame reaches the window any more.
    void Detach()
    {
        std::lock_guard lock(FLock);
        FWindow = nullptr;
    }

private:
    std::mutex FLock;
    TFMain* FWindow;
};

namespace {

QToolButton* MakeToolButton(QWidget* parent, const QString& name, QStyle::StandardPixmap look)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setFixedSize(29, 19);
    button->setAutoRaise(true);
    button->setIcon(parent->style()->standardIcon(look));
    button->setIconSize(QSize(15, 15));
    return button;
}

std::string S(const QString& text)
{
    return text.toStdString();
}

// Turns a missing client module into an exception, so callers can use the reference without a
// check of their own.
TDM_BS2API& ClientModule(TFAppConfig* frame)
{
    TDM_BS2API* api = frame->gAPI();
    if (api == nullptr)
        throw std::runtime_error("The BioStar 2 client module is closed");
    return *api;
}

} // namespace

void TFMain::BuildEventMonitor()
{
    // Made before any stream can start. The stream's handler keeps a shared copy, so the holder
    // outlives the window if the handler does.
    FMonitorSink = std::make_shared<TMonitorSink>(this);

    auto* layout = new QVBoxLayout(P_WebSocketEvents);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(0);

    L_WebSocketEvents = new QLabel("EVENTS", P_WebSocketEvents);
    L_WebSocketEvents->setObjectName("L_WebSocketEvents");
    L_WebSocketEvents->setFixedHeight(25);
    SetBold(L_WebSocketEvents);
    SetTextColour(L_WebSocketEvents, ColourGreen);
    auto* bar = new QHBoxLayout(L_WebSocketEvents);
    bar->setContentsMargins(std::max(120, L_WebSocketEvents->fontMetrics().horizontalAdvance("EVENTS") + 10), 3, 0, 3);
    bar->setSpacing(5);
    Btn_WebSocketEvents_Start = MakeToolButton(L_WebSocketEvents, "Btn_WebSocketEvents_Start", QStyle::SP_MediaPlay);
    Btn_WebSocketEvents_Pause = MakeToolButton(L_WebSocketEvents, "Btn_WebSocketEvents_Pause", QStyle::SP_MediaPause);
    CB_WebSocketEvents_ShowPrintEvent = new QCheckBox("Show Only Print Event", L_WebSocketEvents);
    CB_WebSocketEvents_ShowPrintEvent->setObjectName("CB_WebSocketEvents_ShowPrintEvent");
    CB_WebSocketEvents_ShowPrintEvent->setMinimumWidth(150);
    bar->addWidget(Btn_WebSocketEvents_Start);
    bar->addWidget(Btn_WebSocketEvents_Pause);
    bar->addStretch(1);
    bar->addWidget(CB_WebSocketEvents_ShowPrintEvent);
    layout->addWidget(L_WebSocketEvents);

    M_WebSocketEvents = new QPlainTextEdit(P_WebSocketEvents);
    M_WebSocketEvents->setObjectName("M_WebSocketEvents");
    M_WebSocketEvents->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(M_WebSocketEvents, 1);

    connect(Btn_WebSocketEvents_Start, &QToolButton::clicked, this,
            ReportingErrors([this] { Btn_WebSocketEvents_StartClick(Btn_WebSocketEvents_Start); }));
    connect(Btn_WebSocketEvents_Pause, &QToolButton::clicked, this,
            ReportingErrors([this] { Btn_WebSocketEvents_PauseClick(Btn_WebSocketEvents_Pause); }));
}

void TFMain::Btn_WebSocketEvents_StartClick(QObject* /*Sender*/)
{
    const int run = ++FMonitorRun;
    M_WebSocketEvents->clear();
    TDM_BS2API& api = ClientModule(FAppConfig);
    TResponse response;
    const TJsonValue* reply = api.Login(response, FAppConfig->RB_https->isChecked(),
                                        S(FAppConfig->E_bs2_api_ip->text()), S(FAppConfig->E_bs2_api_port->text()),
                                        S(FAppConfig->E_bs2_userid->text()), S(FAppConfig->E_bs2_password->text()));
    M_WebSocketEvents->appendPlainText(QString::fromStdString(reply != nullptr ? reply->ToJson() : std::string()));
    api.EventsActivate(FAppConfig->RB_https->isChecked(), S(FAppConfig->E_bs2_api_ip->text()),
                       S(FAppConfig->E_bs2_api_port->text()),
                       // The stream's frames belong to this run: those of an earlier stream still queued, or
                       // still delivered while this one opens, are dropped.
                       [sink = FMonitorSink, run](const TJsonValue* jv) { sink->Deliver(jv, run); });
}

void TFMain::Btn_WebSocketEvents_PauseClick(QObject* /*Sender*/)
{
    ++FMonitorRun;
    M_WebSocketEvents->clear();
    TDM_BS2API& api = ClientModule(FAppConfig);
    api.EventsDeactivate();
    TResponse response;
    const TJsonValue* reply = api.Logout(response);
    M_WebSocketEvents->setPlainText(QString::fromStdString(reply != nullptr ? reply->ToJson() : std::string()));
}

void TFMain::WebSocketEvent(const TJsonValue* jv)
{
    WebSocketEvent(jv, FMonitorRun);
}

void TFMain::WebSocketEvent(const TJsonValue* jv, int run)
{
    if (jv == nullptr)
        return;
    // The value is released once this returns, so everything the UI thread needs is copied out here.
    TMonitorFrame frame;
    frame.Run = run;
    frame.Json = jv->ToJson();
    const TJsonValue* event = jv->FindValue("Event");
    const TJsonValue* device = event != nullptr ? event->FindValue("device_id.id") : nullptr;
    const TJsonValue* key = event != nullptr ? event->FindValue("tna_key") : nullptr;
    if (device != nullptr && key != nullptr) {
        frame.HasKey = true;
        frame.DeviceId = device->ValueText();
        frame.TnaKey = key->ValueText();
    }
    // Queued, never blocking: the UI thread may be waiting for this reader to end while it closes the stream.
    QMetaObject::invokeMethod(
        this, [this, frame = std::move(frame)]() mutable { QueueMonitorFrame(std::move(frame)); },
        Qt::QueuedConnection);
}

void TFMain::QueueMonitorFrame(TMonitorFrame frame)
{
    // Posted before the run ended (a stop or a new start emptied the memo since): not this run's.
    if (frame.Run != FMonitorRun)
        return;
    FMonitorFrames.push_back(std::move(frame));
    ShowMonitorFrames();
}

void TFMain::ShowMonitorFrames()
{
    // A message box runs its own event loop, in which more frames arrive: they wait here behind the frame that
    // raised it, so boxes never stack and the lines keep the order of arrival.
    if (FShowingMonitorFrames)
        return;
    FShowingMonitorFrames = true;
    while (!FMonitorFrames.empty()) {
        const TMonitorFrame frame = std::move(FMonitorFrames.front());
        FMonitorFrames.pop_front();
        // A frame waiting behind a message box while the user stopped or started again.
        if (frame.Run != FMonitorRun)
            continue;
        ReportingErrors([this, &frame] { ShowMonitorFrame(frame); })();
    }
    FShowingMonitorFrames = false;
}

// The check box hides only the raw JSON; a frame with a key still gets its verdict line, such as
// "5 - 1 -> Ticket on printer: X" for device 5 and key 1.
void TFMain::ShowMonitorFrame(const TMonitorFrame& frame)
{
    if (!CB_WebSocketEvents_ShowPrintEvent->isChecked())
        M_WebSocketEvents->appendPlainText(QString::fromStdString(frame.Json));
    if (!frame.HasKey)
        return;
    std::string printer;
    std::string ticket;
    const std::string prefix = frame.DeviceId + " - " + frame.TnaKey;
    if (TDM_Comuns::ValidEvent(frame.DeviceId, frame.TnaKey, printer, ticket))
        M_WebSocketEvents->appendPlainText(QString::fromStdString(prefix + " -> Ticket on printer: " + printer));
    else
        M_WebSocketEvents->appendPlainText(QString::fromStdString(prefix + " -> Invalid Event for Ticket"));
}

// Detaches the sink first, so no further frame is queued for a window on its way out. A window
// whose monitor was not built has no sink to empty.
void TFMain::CloseApplicationPage()
{
    if (FMonitorSink)
        FMonitorSink->Detach();
    // These rows have no parent to delete them, and their deferred deletion may not come any more
    // once the event loop ends. An entry whose row has gone reads as null, which delete ignores.
    for (const QPointer<QFrame>& row : FDetachedRows)
        delete row.data();
    FDetachedRows.clear();
}
