#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

#include "platform/servicecontrol/ServiceControl.h"
#include "tests/platform/ServiceTestEnvironment.h"

namespace {

namespace fs = std::filesystem;

struct TPathCase
{
    const char* Name;
    std::string Folder;  // below the test's folder; holds the program "service host"
    std::string Command; // "<program>" is replaced by the program's path, unquoted
    std::string Journal; // what the program is told to write to, relative to the test's folder; empty: none
};

void PrintTo(const TPathCase& testCase, std::ostream* out)
{
    *out << testCase.Name;
}

class ServiceProgramPath : public ::testing::TestWithParam<TPathCase>
{
protected:
    TServiceTestEnvironment FEnvironment;
    TServiceControlManager FManager;
};

// sc registers a path with blanks as it is given, without quotes; the service must start all the same.
TEST_P(ServiceProgramPath, UnquotedPathWithBlanksStartsTheProgram)
{
    const TPathCase& c = GetParam();
    const fs::path program = FEnvironment.Dir() / c.Folder / "service host";
    fs::create_directories(program.parent_path());
    fs::copy_file(TOVRIN_TEST_SERVICE, program);
    std::string command = c.Command;
    command.replace(command.find("<program>"), 9, program.string());
    if (!c.Journal.empty()) {
        command += " --journal " + (FEnvironment.Dir() / c.Journal).string();
    }
    TServiceConfig config;
    config.ServiceName = "Tovrin_TestService";
    config.BinaryPathName = command;
    FManager.CreateService(config);

    FManager.StartService("Tovrin_TestService");
    EXPECT_TRUE(
        WaitFor([&] { return FManager.QueryServiceStatus("Tovrin_TestService").CurrentState == SERVICE_RUNNING; }));
    if (!c.Journal.empty()) {
        EXPECT_TRUE(WaitFor([&] { return !ReadLines(FEnvironment.Dir() / c.Journal).empty(); }));
    }
    FManager.ControlService("Tovrin_TestService", SERVICE_CONTROL_STOP);
    EXPECT_TRUE(WaitFor([&] { return FEnvironment.Processes().empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceProgramPath,
                         ::testing::Values(TPathCase{"ProgramAlone", "my programs", "<program>", ""},
                                           TPathCase{"WithArguments", "my programs", "<program>", "journal"},
                                           TPathCase{"SeveralBlanks", "a b/c  d", "<program>", "journal"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

} // namespace
