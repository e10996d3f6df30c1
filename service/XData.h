#pragma once

#include <string>

#include "platform/restserver/RestServer.h"

class TService;

/// The database connection of the data server, kept as its settings: no entity reads a database yet, so
/// nothing opens one. The defaults are the module's design values.
struct TDatabaseConnection
{
    std::string ProviderName = "DB2";
    std::string Server = "localhost";
    int Port = 3312;
    std::string Database = "xxx_biostar2_ac";
    std::string Username = "xxx_biostar2_ac_user";
    std::string Password;
    bool LoginPrompt = false;

    bool operator==(const TDatabaseConnection&) const = default;
};

/// The data module of the REST-server job: an HTTP data server kept running at the address it was last started
/// at. Releasing it stops the server and waits for its thread.
class TDM_XData
{
public:
    /// `AOwner` is not kept: the module belongs to the job that makes it.
    explicit TDM_XData(TService* AOwner);
    ~TDM_XData();
    TDM_XData(const TDM_XData&) = delete;
    TDM_XData& operator=(const TDM_XData&) = delete;

    /// (Re)starts the server at "http://" + x_ip + ":" + x_port + x_url; true when it did. False, doing nothing,
    /// when the port is empty or the address is the one of the last start, including a start that failed. A
    /// non-empty `db_name` replaces the connection settings (`db_port` read as a decimal integer). Raises
    /// std::runtime_error with the failure's message; the new address is stored all the same.
    bool StartServer(const std::string& x_ip, const std::string& x_port, const std::string& x_url,
                     const std::string& db_type, const std::string& db_port, const std::string& db_name,
                     const std::string& db_user, const std::string& db_password);
    /// Stops the server; raises std::runtime_error with the failure's message.
    void StopServer();

    const TRestServer& XDataServer() const { return FXDataServer; }
    const TDatabaseConnection& UniConnection() const { return FUniConnection; }

private:
    // The address of the last start; empty at creation.
    std::string xdataIP;
    std::string xdataPort;
    std::string xdataSubUrl;
    TDatabaseConnection FUniConnection;
    TRestServer FXDataServer;
};
