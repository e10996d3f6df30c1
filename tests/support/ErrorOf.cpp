/*
 * Turns a thrown std::exception into its message, so tests can compare errors as plain text; other
 * thrown types pass through.
 */
#include "tests/support/ErrorOf.h"

#include <exception>

std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}
