/*
 * Defines the process-wide names and fills them in one call: the four texts are stored as given,
 * while the service, program and settings-key names are built from the compile-time stem, the
 * build's suffix and the stored description.
 */
#include "common/Parameters.h"

std::string ApplicationName;
std::string ApplicationDescription;
std::string ApplicationVersion;
std::string ApplicationTitle;
std::string ServiceShortName;
std::string ServiceDisplayName;
std::string ProgramName;
TRegRootKey RegistryRootKey{};
std::string ConfigKey;
bool ShowServicePanel = false;

void InitParameters(const std::string& name, const std::string& description, const std::string& version,
                    const std::string& title)
{
    ApplicationName = name;
    ApplicationDescription = description;
    ApplicationVersion = version;
    ApplicationTitle = title;
    // Both programs only ever pass "Tickets", whose stem is ProgramStem.
    ServiceShortName = std::string(ProgramStem) + "_Service";
    // Reads the global assigned above, so it has to stay below that assignment.
    ServiceDisplayName = "Tessaline-BS2 - " + ApplicationDescription;
    ProgramName = std::string(ProgramStem) + BuildProgramSuffix;
    RegistryRootKey = TRegRootKey::HKEY_LOCAL_MACHINE;
    ShowServicePanel = true;
    ConfigKey = std::string(ProgramStem) + "_CONF";
}
