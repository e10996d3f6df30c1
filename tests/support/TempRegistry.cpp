/*
 * Redirects one environment variable for the whole process, so nested objects must end in reverse
 * order.
 */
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
    // Copied, because setenv may invalidate getenv's pointer; an empty optional means the variable
    // was unset.
    if (const char* previous = std::getenv(StoreVariable))
        FPrevious = previous;
    FPath = FFolder + "/registry.db";
    setenv(StoreVariable, FPath.c_str(), 1);
}

TTempRegistry::~TTempRegistry()
{
    if (FPrevious)
        setenv(StoreVariable, FPrevious->c_str(), 1);
    else
        unsetenv(StoreVariable);
}
