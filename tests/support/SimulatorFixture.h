#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/TestCA.h"
#include "tools/bs2sim/Bs2Simulator.h"

/// A simulator running in this process on 127.0.0.1:0, over http, or over https with a certificate of its own
/// test CA (trust it with TScopedCaTrust(CA()->CaFile())). It knows one user who can sign in: AdminLogin.
class TSimulatorServer
{
public:
    static constexpr const char* AdminLogin = "admin";
    static constexpr const char* AdminPassword = "admin-password";
    static constexpr const char* AdminUserId = "1";

    explicit TSimulatorServer(bool https = false);

    TBs2Simulator& Sim() { return FSim; }
    bool Https() const { return FCA != nullptr; }
    /// Null over http.
    const TTestCA* CA() const { return FCA.get(); }
    std::string Host() const { return "127.0.0.1"; }
    /// The port as text, the way the client module takes it.
    std::string Port() const { return std::to_string(FSim.Port()); }
    /// "http://127.0.0.1:<port>/api/" or https.
    std::string BaseUrl() const { return FSim.BaseUrl(); }

private:
    std::unique_ptr<TTestCA> FCA;
    TBs2Simulator FSim;
};

/// Starts a fresh http simulator for every test; a test that wants https calls Restart(true).
class TSimulatorFixture : public ::testing::Test
{
protected:
    TSimulatorFixture();
    void Restart(bool https);

    TSimulatorServer& Server() { return *FServer; }
    TBs2Simulator& Sim() { return FServer->Sim(); }

private:
    std::unique_ptr<TSimulatorServer> FServer;
};
