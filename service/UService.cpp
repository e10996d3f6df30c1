#include "service/UService.h"

#include <exception>
#include <stdexcept>

#include "bs2api/BS2_API.h"
#include "bs2api/BS2_API_CustomTypes.h"
#include "common/APIRegistry.h"
#include "common/Comuns.h"
#include "common/Crypt.h"
#include "common/Parameters.h"
#include "platform/datetime/DateTime.h"
#include "platform/json/Json.h"
#include "service/AppService.h"
#include "service/AppServiceLog.h"

TDM_BS2API* DM_BS2API = nullptr;
TDM_Comuns* DM_Comuns = nullptr;
TKestrune_Service* Kestrune_Service = nullptr;

namespace {

constexpr std::uint32_t ReplayIntervalMs = 10000;
constexpr int RefreshFirstTickSeconds = 3;

/// The template's lines, split at CR LF, LF or CR as a string list takes a text: a final line break makes no
/// empty last line.
std::vector<std::string> SplitTicketLines(const std::string& ticket)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < ticket.size(); ++i) {
        const char c = ticket[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < ticket.size() && ticket[i + 1] == '\n') {
                ++i;
            }
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

std::string DayText(TDateTime value)
{
    return FormatDateTime("%F", value);
}

} // namespace

TKestrune_Service::TKestrune_Service() : FMainLoop(TEventLoop::Current())
{
    TimerRefreshSocket_Replay.SetEnabled(false);
    TimerRefreshSocket_Replay.SetInterval(ReplayIntervalMs);
    TimerRefreshSocket_Replay.SetOnTimer([this] { TimerRefreshSocket_ReplayTimer(); });
    ServiceCreate();
}

TKestrune_Service::~TKestrune_Service() = default;

void TKestrune_Service::AfterInstall()
{
    ServiceAfterInstall();
}

void TKestrune_Service::OnExecute(TServiceThread& thread)
{
    ServiceExecute(thread);
}

void TKestrune_Service::ServiceCreate()
{
    InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", "");
    SetName(ServiceShortName);
    SetDisplayName(ServiceDisplayName);
}

void TKestrune_Service::ServiceAfterInstall()
{
    TAppService::AfterInstall();
}

void TKestrune_Service::ServiceExecute(TServiceThread& thread)
{
    // Not guarded: without its template the service cannot log, so the framework reports the failure and stops.
    auto appService = std::make_unique<TAppService>(this);
    try {
        appService->TimerPeriodically_Afegir(
            ComponentWebSocketEventsRefresh, [this] { TimerRefreshSocket(); }, RefreshFirstTickSeconds, true);
    } catch (const std::exception& e) {
        WriteLog(ProgramName + ": ERROR on \"ServiceExecute: \"" + e.what() + "\r\n");
    }
    while (!thread.Terminated()) {
        // A tick that raises (the log or the settings key failing) must not end the service, as the class
        // library's message loop does not: report it and keep serving requests.
        try {
            thread.ProcessRequests(true);
        } catch (const std::exception& e) {
            LogMessage(e.what());
        }
    }
    appService.reset();
}

void TKestrune_Service::TimerRefreshSocket()
{
    std::lock_guard lock(FRefreshLock);
    const std::int32_t n = ++RefreshCount;
    WriteLog("START #" + std::to_string(n));
    TAPIRegistry reg(ConfigKey, true);
    try {
        if (n > 1) {
            DM_BS2API->EventsDeactivate();
            TResponse logout;
            DM_BS2API->Logout(logout);
            WriteLog("Deactivate WebSocket + Logout");
        }
        const std::string url = reg.ReadString(RegBs2ApiUrl);
        const std::string userId = reg.ReadString(RegBs2UserId);
        const std::string password = TCrypt::DecodePWDEx(reg.ReadString(RegBs2Password), PWDSecurityString());
        TResponse login;
        DM_BS2API->Login(login, url, userId, password);
        WriteLog("Login: OK");
        const bool isHTTPS = reg.ReadString(RegBs2ApiProtocol) == "https";
        const std::string ip = reg.ReadString(RegBs2ApiIp);
        const std::string port = reg.ReadString(RegBs2ApiPort);
        DM_BS2API->SetOnSocketClosed(
            [this](int statusCode, const std::string& reason) { WebSocketClosed(statusCode, reason); });
        DM_BS2API->EventsActivate(isHTTPS, ip, port, [this](const TJsonValue* jv) { WebSocketEvent(jv); });
        WriteLog("WebSocket Activated");
    } catch (const std::exception& e) {
        ArmReplay();
        WriteLog(std::string("--> ERROR: TimerRefreshSocket: ") + e.what());
    }
    reg.CloseKey();
    WriteLog("END #" + std::to_string(n));
}

void TKestrune_Service::TimerRefreshSocket_ReplayTimer()
{
    WriteLog("Re-Execute TimerRefreshSocket");
    TimerRefreshSocket_Replay.SetEnabled(false);
    TimerRefreshSocket();
}

void TKestrune_Service::ArmReplay()
{
    // The timer belongs to the main thread's loop; a run on the service thread must not touch it directly.
    // Posting from the main thread too keeps the order: the tick that failed disarms first, then this arms.
    if (FMainLoop != nullptr) {
        FMainLoop->Post([this] { TimerRefreshSocket_Replay.SetEnabled(true); });
    }
}

void TKestrune_Service::WebSocketEvent(const TJsonValue* jv)
{
    try {
        std::lock_guard lock(FEventLock);
        const TJsonValue* event = jv != nullptr ? jv->FindValue("Event") : nullptr;
        if (event == nullptr) {
            return;
        }
        const TJsonValue* code = event->FindValue("event_type_id.code");
        const TJsonValue* device = event->FindValue("device_id.id");
        const TJsonValue* user = event->FindValue("user_id.user_id");
        const TJsonValue* key = event->FindValue("tna_key");
        if (code == nullptr || device == nullptr || user == nullptr || key == nullptr) {
            return;
        }
        const std::string deviceId = device->ValueText();
        const std::string tnaKey = key->ValueText();
        try {
            HandleEvent(deviceId, tnaKey, user->ValueText());
        } catch (const std::exception& e) {
            WriteLog(std::string("WebSocketEvent ERROR: ") + e.what());
        }
    } catch (...) {
        // Nothing may reach the client module's reader thread; a frame that cannot even be read is dropped.
    }
}

void TKestrune_Service::WebSocketClosed(int statusCode, const std::string& reason)
{
    // No ticket prints until the next scheduled refresh opens the stream again: say why.
    WriteLog("--> ERROR: WebSocket Closed [StatusCode=" + std::to_string(statusCode) + "] " + reason);
}

void TKestrune_Service::HandleEvent(const std::string& deviceId, const std::string& tnaKey, const std::string& userId)
{
    std::string printer;
    std::string ticket;
    std::string printerNumber;
    if (!TDM_Comuns::ValidEvent(deviceId, tnaKey, printer, ticket, &printerNumber)) {
        WriteLog(deviceId + " - " + tnaKey + " -> Invalid Event for Ticket");
        return;
    }
    // Printing to no path cannot succeed: a marker now would cost the person the day's ticket even once the
    // mapping is mended.
    if (printer.empty()) {
        throw std::runtime_error(deviceId + " - " + tnaKey + " -> No printer " + printerNumber +
                                 " in the printer list");
    }
    TUser usr;
    TResponse read;
    DM_BS2API->getUser(read, usr, userId);
    // A refused read (an expired session above all) leaves the record empty: printing then would give a ticket
    // of empty fields at every identification and mark nobody. Report it as this event's error instead.
    if (!read.ok || usr.UserId().empty()) {
        throw std::runtime_error("getUser(" + userId + ") refused: code " + read.code + ", " + read.message);
    }
    const TDateTime today = Today();
    if (DayText(usr.StartDatetime()) == DayText(today)) {
        WriteLog(deviceId + " - " + tnaKey + "(User: " + usr.Name() + ") -> NO Ticket (only one ticket a day)");
        return;
    }
    // The marker goes first: a ticket whose printing fails is not printed again that day.
    TResponse marker;
    DM_BS2API->putUser(marker, usr.UserId(), "start_datetime", DateTimeToRequestText(today));
    TDM_Comuns::PrintTicket(usr, printer, SplitTicketLines(ticket));
    WriteLog(deviceId + " - " + tnaKey + "(User: " + usr.Name() + ") -> Ticket on printer: " + printer);
}
