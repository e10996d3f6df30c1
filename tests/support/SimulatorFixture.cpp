/*
 * Starts the simulator inside the test process and adds its one administrator, so a test can sign
 * in as soon as the server object exists.
 */
#include "tests/support/SimulatorFixture.h"

TSimulatorServer::TSimulatorServer(bool https)
{
    TSimOptions options;
    if (https) {
        FCA = std::make_unique<TTestCA>();
        options.Https = true;
        options.CertFile = FCA->ServerCertFile();
        options.KeyFile = FCA->ServerKeyFile();
    }
    FSim.Start(options);
    FSim.AddUser(std::string(R"({"user_id":")") + AdminUserId + R"(","name":"Administrator","login_id":")" +
                 AdminLogin + R"(","password":")" + AdminPassword + R"("})");
}

TSimulatorFixture::TSimulatorFixture() : FServer(std::make_unique<TSimulatorServer>()) {}

void TSimulatorFixture::Restart(bool https)
{
    // The old server goes first, so two never run together; references taken from Server() or
    // Sim() end here.
    FServer.reset();
    FServer = std::make_unique<TSimulatorServer>(https);
}
