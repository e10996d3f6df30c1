#pragma once

#include <filesystem>
#include <string>

/// A fresh folder under the system's temp folder, named "<prefix>-XXXXXX"; removed with everything in it on
/// destruction. Raises std::system_error when it cannot be made.
class TTempFolder
{
public:
    explicit TTempFolder(const std::string& prefix = "tovrin");
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};
