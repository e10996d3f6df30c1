#include "tests/support/TempRegistry.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

constexpr const char* StoreVariable = "TOVRIN_REGISTRY";

} // namespace

TTempRegistry::TTempRegistry()
{
    if (const char* previous = std::getenv(StoreVariable))
        FPrevious = previous;
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-registry-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    FFolder = pattern;
    FPath = FFolder + "/registry.db";
    setenv(StoreVariable, FPath.c_str(), 1);
}

TTempRegistry::~TTempRegistry()
{
    if (FPrevious)
        setenv(StoreVariable, FPrevious->c_str(), 1);
    else
        unsetenv(StoreVariable);
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
}
