#pragma once

#include <string>

#include "platform/registry/Registry.h"

/// The program stem, the one that belongs to the application name "Tickets": base of the service, settings key
/// and program names, and the file name of the service program.
inline constexpr char ProgramStem[] = "Tovrin";

/// What this program's build appends to the stem in ProgramName. Each program's entry target defines it (the
/// service "", the settings program "_Settings"), the tests in tests/support; no library does, so a program that
/// links common without choosing fails to link rather than running under the wrong name.
extern const char* const BuildProgramSuffix;

// Set once by InitParameters at the program's start, before any other thread exists; only read afterwards.
// Empty texts, a zero root and false until then.
extern std::string ApplicationName;
extern std::string ApplicationDescription;
extern std::string ApplicationVersion;
extern std::string ApplicationTitle;
/// The Windows service name and the name of the service's own key beside the settings key.
extern std::string ServiceShortName;
extern std::string ServiceDisplayName;
/// The service's name in its log texts.
extern std::string ProgramName;
extern TRegRootKey RegistryRootKey;
/// Name of the settings key below "\SYSTEM\CurrentControlSet\Services\".
extern std::string ConfigKey;
extern bool ShowServicePanel;

/// Stores the four arguments and derives the other names from them; raises nothing.
void InitParameters(const std::string& name, const std::string& description, const std::string& version,
                    const std::string& title);
