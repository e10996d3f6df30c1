/*
 * Makes a uniquely named folder and deletes its whole tree when the owner goes.
 */
#include "tests/support/TempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

TTempFolder::TTempFolder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp overwrites the X's in place, so pattern afterwards holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    FPath = pattern;
}

TTempFolder::~TTempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}
