#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"

/// Where the settings key (ConfigKey) and the service's own key (ServiceShortName) live.
inline constexpr char ServicesKeyPath[] = "\\SYSTEM\\CurrentControlSet\\Services\\";

// Value names of the settings key. No other unit spells them.

// Connection to the BioStar 2 server; written together, after a sign-in with them succeeded.
inline constexpr char RegBs2ApiProtocol[] = "bs2-api-protocol";
inline constexpr char RegBs2ApiIp[] = "bs2-api-ip";
inline constexpr char RegBs2ApiPort[] = "bs2-api-port";
inline constexpr char RegBs2ApiUrl[] = "bs2-api-url";
inline constexpr char RegBs2UserId[] = "bs2-userid";
/// Encoded with TCrypt and the shared security string.
inline constexpr char RegBs2Password[] = "bs2-password";
/// The shared security string of the password encoding (see PWDSecurityString in common/Crypt.h).
inline constexpr char RegPwdSecurityString[] = "pwd-security-string";

// Printers and the device mapping, in the list format; the four device lists are parallel.
inline constexpr char RegPrinters[] = "printers";
inline constexpr char RegDevices[] = "devices";
inline constexpr char RegDevicesTnaKey[] = "devices_tnakey";
inline constexpr char RegDevicesNPrinter[] = "devices_nprinter";
inline constexpr char RegDevicesTicket[] = "devices_ticket";

// The main window of the settings program.
inline constexpr char RegLeft[] = "Left";
inline constexpr char RegTop[] = "Top";
inline constexpr char RegWidth[] = "Width";
inline constexpr char RegHeight[] = "Height";
inline constexpr char RegWindowState[] = "WindowState";
inline constexpr char RegWebSocketEventsHeight[] = "P_WebSocketEvents.Height";
inline constexpr char RegTicketPrintersHeight[] = "P_TicketPrinters.Height";
inline constexpr char RegDeviceToPrinterHeight[] = "P_DeviceToPrinter.Height";

/// The one service-template component the system uses; its values are its name followed by a suffix below.
inline constexpr char ComponentWebSocketEventsRefresh[] = "websocket-events-refresh";

// Suffixes of the values of a service-template component.
inline constexpr char SuffixTimerPeriodicallyStartTime[] = "-timer-periodically-start-time";
inline constexpr char SuffixTimerPeriodicallyRepetitions[] = "-timer-periodically-repetitions";
inline constexpr char SuffixTimerPeriodicallyDescripcio[] = "-timer-periodically-descripcio";
inline constexpr char SuffixTimerPeriodicallyDay[] = "-timer-periodically-day";
inline constexpr char SuffixTimerRepeatedlyFrequency[] = "-timer-repeatedly-frequency";
inline constexpr char SuffixTimerRepeatedlyDescripcio[] = "-timer-repeatedly-descripcio";
inline constexpr char SuffixXDataIp[] = "-xdata-ip";
inline constexpr char SuffixXDataPort[] = "-xdata-port";
inline constexpr char SuffixXDataUrl[] = "-xdata-url";
inline constexpr char SuffixXDataDescripcio[] = "-xdata-descripcio";
inline constexpr char SuffixXDataControlIntervalSeg[] = "-xdata-control-interval-seg";
inline constexpr char SuffixXDataDatabaseType[] = "-xdata-database-type";
inline constexpr char SuffixXDataDatabaseName[] = "-xdata-database-name";
inline constexpr char SuffixXDataDatabasePort[] = "-xdata-database-port";
inline constexpr char SuffixXDataDatabaseUser[] = "-xdata-database-user";
inline constexpr char SuffixXDataDatabasePassword[] = "-xdata-database-password";
inline constexpr char SuffixApiUrl[] = "-api-url";
inline constexpr char SuffixApiBasicAuthUsername[] = "-api-basic-auth-username";
inline constexpr char SuffixApiBasicAuthPassword[] = "-api-basic-auth-password";
inline constexpr char SuffixApiType[] = "-api-type";
inline constexpr char SuffixApiOAuth2GrantType[] = "-api-oauth2-grant-type";
inline constexpr char SuffixApiOAuth2ClientId[] = "-api-oauth2-client-id";
inline constexpr char SuffixApiOAuth2ClientSecret[] = "-api-oauth2-client-secret";

// Values of the service's own key.
inline constexpr char RegDescription[] = "Description";
inline constexpr char RegImagePath[] = "ImagePath";

/// Follows every entry of a stored list, the last one too. Nothing escapes it.
inline constexpr char ListSeparator[] = "#%$#";

/// The entries of a stored list: each text before a separator; text after the last separator is ignored, and an
/// entry that itself holds the separator comes back as two.
std::vector<std::string> SplitList(const std::string& text);
/// The stored form of `entries`: each followed by the separator; the empty list is the empty text.
std::string JoinList(const std::vector<std::string>& entries);

/// The settings store object of both programs: one key below ServicesKeyPath, open for reading and writing
/// (never wider rights). Made for one job on one thread and released at once.
class TAPIRegistry : public TRegistry
{
public:
    /// Opens ServicesKeyPath + `carpeta` below RegistryRootKey, creating it when missing and `CanCreate`. Raises
    /// std::runtime_error "Error opening \SYSTEM\CurrentControlSet\Services\<carpeta>" when it cannot (above all:
    /// no administrator rights), followed by ": " and the store's reason when it gave one; with the store's own
    /// message when the store cannot be opened at all.
    TAPIRegistry(const std::string& carpeta, bool CanCreate);

    // One value each, through a short-lived object on `carpeta` (created when missing).
    /// Empty when missing.
    static std::string GetString(const std::string& carpeta, const std::string& name);
    static void SetString(const std::string& carpeta, const std::string& name, const std::string& value);
    /// Any failure of the read raises "\"<name>\" integer don't exists.".
    static std::int32_t GetInteger(const std::string& carpeta, const std::string& name);
    static void SetInteger(const std::string& carpeta, const std::string& name, std::int32_t value);
    /// False on any failure of the read.
    static bool GetBool(const std::string& carpeta, const std::string& name);
    static void SetBool(const std::string& carpeta, const std::string& name, bool value);
    /// A missing value is no error.
    static void DelValue(const std::string& carpeta, const std::string& name);
};
