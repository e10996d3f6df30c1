#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Generics/ServiceManager.h"
#include "platform/servicecontrol/ServiceControl.h"
#include "tests/platform/ServiceTestEnvironment.h"

/// A temp store and run folder, services registered there that run the controlled test service, and a
/// service manager (inactive) over them.
class ServiceFixture : public ::testing::Test
{
protected:
    /// Registers `name` to run the controlled service with `options` (its command-line switches).
    void Register(const std::string& name, const std::string& options,
                  const std::vector<std::string>& dependencies = {})
    {
        TServiceConfig config;
        config.ServiceName = name;
        config.DisplayName = name + " display";
        config.BinaryPathName = "\"" + std::string(TOVRIN_CONTROLLED_SERVICE) + "\" " + options;
        config.StartType = SERVICE_DEMAND_START;
        config.Dependencies = dependencies;
        FControl.CreateService(config);
    }

    std::uint32_t CurrentState(const std::string& name) { return FControl.QueryServiceStatus(name).CurrentState; }

    /// Polls the service until it is in `state`.
    bool Reaches(const std::string& name, std::uint32_t state)
    {
        return WaitFor([&] { return CurrentState(name) == state; });
    }

    TServiceInfo& Listed(const std::string& name)
    {
        FManager.SetActive(true);
        return *FManager.ServiceByName(name);
    }

    TServiceTestEnvironment FEnvironment;
    TServiceControlManager FControl;
    TServiceManager FManager;
};

/// Starts quickly and waits with a short hint.
inline const std::string Quick = "--start-steps 1 --step-ms 20 --wait-hint 300";
