#include "service/XData.h"

#include <iostream>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "platform/restserver/RestServer.h"
#include "tests/support/HttpProbe.h"

namespace {

std::string At(const TDM_XData& xdata, const std::string& path)
{
    // Reads the port at the moment of the call, so a URL kept for later stays with the server that
    // ran when it was built.
    return "http://127.0.0.1:" + std::to_string(xdata.XDataServer().Port()) + path;
}

/// Whether anything answers HTTP at `url` with the service document.
bool ServesDocument(const std::string& url)
{
    // An exception and a status such as 404 both count as no, so callers that must tell a stopped
    // server from a wrong path probe directly.
    try {
        return HttpProbe("GET", url).Status == 200;
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool Start(TDM_XData& xdata, const std::string& ip, const std::string& port, const std::string& url)
{
    // The five empty strings are the database values; without a database name they leave the
    // connection settings alone.
    return xdata.StartServer(ip, port, url, "", "", "", "", "");
}

TEST(DMXData, StartsOnceForOneAddress)
{
    TDM_XData xdata(nullptr);
    EXPECT_FALSE(xdata.XDataServer().Active());

    EXPECT_TRUE(Start(xdata, "127.0.0.1", "0", "/tms/xdata"));
    const std::uint16_t port = xdata.XDataServer().Port();
    EXPECT_TRUE(ServesDocument(At(xdata, "/tms/xdata")));
    // The base URL keeps the requested 0; only Port() tells which port was bound.
    EXPECT_EQ(xdata.XDataServer().BaseUrl(), "http://127.0.0.1:0/tms/xdata");
    EXPECT_EQ(xdata.XDataServer().EntitySetPermissions(), TEntitySetPermissions::All());

    // The same address again: no restart, which would have given the server another port.
    EXPECT_FALSE(Start(xdata, "127.0.0.1", "0", "/tms/xdata"));
    EXPECT_EQ(xdata.XDataServer().Port(), port);

    // An empty port changes nothing, not even the stored address.
    EXPECT_FALSE(Start(xdata, "127.0.0.1", "", "/other"));
    EXPECT_EQ(xdata.XDataServer().Port(), port);
    // Had the call with the empty port stored "/other", this address would count as changed and
    // the call would return true.
    EXPECT_FALSE(Start(xdata, "127.0.0.1", "0", "/tms/xdata"));
    EXPECT_TRUE(ServesDocument(At(xdata, "/tms/xdata")));
}

TEST(DMXData, EmptyPortAtCreationStartsNothing)
{
    TDM_XData xdata(nullptr);
    // The empty port ends the call before the empty host can matter; with port "0" the same host
    // throws below.
    EXPECT_FALSE(Start(xdata, "", "", ""));
    EXPECT_FALSE(xdata.XDataServer().Active());
    // Nothing was stored: the empty address still counts as new.
    EXPECT_THROW(Start(xdata, "", "0", ""), std::runtime_error);
}

TEST(DMXData, AChangedAddressRestartsTheServerThere)
{
    TDM_XData xdata(nullptr);
    ASSERT_TRUE(Start(xdata, "127.0.0.1", "0", "/a"));
    // Taken before the restart, because At() would give the new port afterwards.
    const std::string oldRoot = At(xdata, "");

    // A host name is served at its address.
    EXPECT_TRUE(Start(xdata, "localhost", "0", "/b"));
    EXPECT_TRUE(ServesDocument(At(xdata, "/b")));
    // Asks for the status itself: 404 shows that the new server answers and no longer knows the
    // old path.
    EXPECT_EQ(HttpProbe("GET", At(xdata, "/a")).Status, 404);
    EXPECT_FALSE(ServesDocument(oldRoot + "/a"));
}

TEST(DMXData, PlusAndStarAreServedOnEveryInterface)
{
    const bool ipv6 = HasIpv6Loopback();
    for (const char* host : {"+", "*"}) {
        TDM_XData xdata(nullptr);
        EXPECT_TRUE(Start(xdata, host, "0", "/tms/xdata")) << host;
        EXPECT_TRUE(ServesDocument(At(xdata, "/tms/xdata"))) << host;
        if (ipv6) {
            EXPECT_TRUE(ServesDocument("http://[::1]:" + std::to_string(xdata.XDataServer().Port()) + "/tms/xdata"))
                << host;
        }
    }
    if (!ipv6) {
        std::cout << "no IPv6 loopback on this machine: ::1 not probed\n";
    }
}

TEST(DMXData, ConnectionSettingsChangeOnlyWithADatabaseName)
{
    TDM_XData xdata(nullptr);
    TDatabaseConnection design;
    EXPECT_EQ(xdata.UniConnection().ProviderName, "DB2");
    EXPECT_EQ(xdata.UniConnection().Server, "localhost");
    EXPECT_EQ(xdata.UniConnection().Port, 3312);
    EXPECT_EQ(xdata.UniConnection().Database, "xxx_biostar2_ac");
    EXPECT_EQ(xdata.UniConnection().Username, "xxx_biostar2_ac_user");
    EXPECT_FALSE(xdata.UniConnection().LoginPrompt);
    EXPECT_EQ(xdata.UniConnection(), design);

    // The database name is empty, so the provider, port, user and password given here are all
    // ignored.
    EXPECT_TRUE(xdata.StartServer("127.0.0.1", "0", "/a", "MySQL", "3306", "", "root", "secret"));
    EXPECT_EQ(xdata.UniConnection(), design);

    EXPECT_TRUE(xdata.StartServer("127.0.0.1", "0", "/b", "MySQL", "3306", "tickets", "root", "secret"));
    // Server and LoginPrompt stay at their defaults: StartServer's address is for the REST server
    // and never reaches the database host.
    TDatabaseConnection changed = design;
    changed.ProviderName = "MySQL";
    changed.Port = 3306;
    changed.Database = "tickets";
    changed.Username = "root";
    changed.Password = "secret";
    EXPECT_EQ(xdata.UniConnection(), changed);

    // A port that is no number fails the start and leaves the settings as they were.
    try {
        xdata.StartServer("127.0.0.1", "0", "/c", "PostgreSQL", "33o6", "other", "admin", "");
        ADD_FAILURE() << "started with a database port that is no number";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "'33o6' is not a valid integer value");
    }
    EXPECT_EQ(xdata.UniConnection(), changed);
    // The failed call also leaves the server of "/b" stopped.
    EXPECT_FALSE(xdata.XDataServer().Active());
}

TEST(DMXData, AFailedStartIsNotRepeatedForTheSameAddress)
{
    // Holds a real port for the PortTaken case, so it has to stay alive until the loop ends.
    TRestServer other;
    other.SetBaseUrl("http://127.0.0.1:0/");
    other.Start();
    const std::string taken = std::to_string(other.Port());

    const struct
    {
        const char* Name;
        std::string Ip;
        std::string Port;
        std::string Url;
        std::string Message;
    } cases[] = {
        {"EmptyAddress", "", "0", "/x", "Invalid base URL \"http://:0/x\": no host"},
        {"PathWithoutSlash", "127.0.0.1", "0", "x",
         "Invalid base URL \"http://127.0.0.1:0x\": the port \"0x\" is not a number from 0 to 65535 (a path must "
         "begin with \"/\")"},
        {"PortTaken", "127.0.0.1", taken, "/x", "Cannot listen on 127.0.0.1:" + taken + ": Address already in use"},
    };
    for (const auto& c : cases) {
        TDM_XData xdata(nullptr);
        ASSERT_TRUE(Start(xdata, "127.0.0.1", "0", "/running"));
        try {
            Start(xdata, c.Ip, c.Port, c.Url);
            ADD_FAILURE() << c.Name << " started";
        } catch (const std::runtime_error& e) {
            // Compares the exact type, since the catch would also accept a derived class such as
            // std::system_error.
            EXPECT_EQ(typeid(e), typeid(std::runtime_error)) << c.Name;
            EXPECT_EQ(std::string(e.what()), c.Message) << c.Name;
        }
        // The server of the last address was stopped for the new one.
        EXPECT_FALSE(xdata.XDataServer().Active()) << c.Name;
        // The address was stored although its start failed, so the second call sees no change and
        // returns false instead of throwing again.
        EXPECT_FALSE(Start(xdata, c.Ip, c.Port, c.Url)) << c.Name;
    }
}

TEST(DMXData, ReleasingTheModuleStopsItsServer)
{
    // Declared outside the block so that the address can still be probed once the module is gone.
    std::string url;
    {
        TDM_XData xdata(nullptr);
        ASSERT_TRUE(Start(xdata, "127.0.0.1", "0", "/tms"));
        url = At(xdata, "/tms");
        ASSERT_TRUE(ServesDocument(url));
        xdata.StopServer();
        EXPECT_FALSE(ServesDocument(url));
        // Stopped from outside, the same address is still the stored one.
        EXPECT_FALSE(Start(xdata, "127.0.0.1", "0", "/tms"));
        ASSERT_TRUE(Start(xdata, "127.0.0.1", "0", "/tms2"));
        url = At(xdata, "/tms2");
    }
    EXPECT_FALSE(ServesDocument(url));
}

} // namespace
