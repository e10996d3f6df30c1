/*
 * Joins action, path and the system's text for errorNumber into one exception.
 */
#include "platform/print/FileError.h"

#include <cstring>

void RaiseFileError(const std::string& action, const std::string& path, int errorNumber)
{
    throw EFileError("Cannot " + action + " file \"" + path + "\". " + std::strerror(errorNumber));
}
