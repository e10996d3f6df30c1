#pragma once

#include <optional>
#include <string>

#include "tests/support/TempFolder.h"

/// A settings store of its own for one test: points TOVRIN_REGISTRY at a file in a fresh temp folder; on
/// destruction puts the previous value back and removes the folder. The file itself is made on first write.
class TTempRegistry
{
public:
    TTempRegistry();
    ~TTempRegistry();
    TTempRegistry(const TTempRegistry&) = delete;
    TTempRegistry& operator=(const TTempRegistry&) = delete;

    const std::string& Folder() const { return FFolder; }
    /// The store file TOVRIN_REGISTRY names.
    const std::string& Path() const { return FPath; }

private:
    TTempFolder FTemp{"tovrin-registry"};
    std::string FFolder = FTemp.Path().string();
    std::string FPath;
    std::optional<std::string> FPrevious;
};
