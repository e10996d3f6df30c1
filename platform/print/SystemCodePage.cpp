#include "platform/print/CodePage.h"

#include <mutex>

#include "platform/registry/Registry.h"

std::string ReadSystemAnsiCodePage()
{
    TRegistry registry(KEY_READ);
    registry.SetRootKey(TRegRootKey::HKEY_LOCAL_MACHINE);
    std::string codePage = DefaultAnsiCodePage;
    if (registry.OpenKeyReadOnly(CodePageKey) && registry.ValueExists(AnsiCodePageValue)) {
        codePage = registry.ReadString(AnsiCodePageValue);
    }
    // Checked here so that a wrong value is reported where it is read, not at the first text written.
    TCodePage check(codePage);
    return codePage;
}

std::string SystemAnsiCodePage()
{
    static std::mutex guard;
    static std::string cached;
    std::lock_guard lock(guard);
    if (cached.empty()) {
        cached = ReadSystemAnsiCodePage();
    }
    return cached;
}
