#include "service/XData.h"

#include <exception>
#include <stdexcept>

#include "platform/convert/Convert.h"

TDM_XData::TDM_XData(TService* /*AOwner*/) {}

TDM_XData::~TDM_XData() = default;

bool TDM_XData::StartServer(const std::string& x_ip, const std::string& x_port, const std::string& x_url,
                            const std::string& db_type, const std::string& db_port, const std::string& db_name,
                            const std::string& db_user, const std::string& db_password)
{
    try {
        if (x_port.empty()) {
            return false;
        }
        if (x_ip == xdataIP && x_port == xdataPort && x_url == xdataSubUrl) {
            return false;
        }
        FXDataServer.Stop();
        // Stored before the start, so that a start that failed is not tried again at every check.
        xdataIP = x_ip;
        xdataPort = x_port;
        xdataSubUrl = x_url;
        FXDataServer.SetBaseUrl("http://" + x_ip + ":" + x_port + x_url);
        FXDataServer.SetEntitySetPermissions(TEntitySetPermissions::All());

        if (!db_name.empty()) {
            // Converted first, so that a port that is no number leaves the settings as they were.
            const int port = StrToInt(db_port);
            FUniConnection.ProviderName = db_type;
            FUniConnection.Database = db_name;
            FUniConnection.Port = port;
            FUniConnection.Username = db_user;
            FUniConnection.Password = db_password;
        }
        FXDataServer.Start();
        return true;
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
}

void TDM_XData::StopServer()
{
    try {
        FXDataServer.Stop();
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
}
