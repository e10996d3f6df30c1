/*
 * Checks that the ANSI code page is read from the registry, falls back to 1252 when nothing is
 * stored, and is refused when unknown.
 */
#include "platform/print/CodePage.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "tests/support/TempRegistry.h"

namespace {

/// A store of its own, holding the ANSI code page value when one is given.
class SystemCodePage : public testing::Test
{
protected:
    // Without a value only the key is created, which differs from having no key at all. A value
    // stored earlier is not removed.
    void Store(const std::optional<std::string>& acp)
    {
        TRegistry registry;
        registry.SetRootKey(TRegRootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(CodePageKey, true));
        if (acp) {
            registry.WriteString(AnsiCodePageValue, *acp);
        }
    }

    TTempRegistry FStore;
};

TEST_F(SystemCodePage, MissingKeyGives1252)
{
    EXPECT_EQ(ReadSystemAnsiCodePage(), "1252");
}

TEST_F(SystemCodePage, StoredValueIsRead)
{
    const struct
    {
        std::optional<std::string> Stored;
        // The case without a value must come first, because the store is shared by the loop and
        // later values stay in it.
        std::string Expected;
    } cases[] = {{std::nullopt, "1252"}, {"437", "437"}, {"850", "850"}, {"858", "858"}, {"1252", "1252"}};
    for (const auto& c : cases) {
        Store(c.Stored);
        EXPECT_EQ(ReadSystemAnsiCodePage(), c.Expected);
    }
}

TEST_F(SystemCodePage, UnknownStoredValueIsAnError)
{
    for (const std::string stored : {"4711", "", "latin1"}) {
        Store(stored);
        try {
            ReadSystemAnsiCodePage();
            // Records the failure without leaving the loop, so the remaining values are still
            // tried.
            ADD_FAILURE() << "accepted \"" << stored << "\"";
        } catch (const ECodePageError& e) {
            EXPECT_EQ(std::string(e.what()), "Unknown code page \"" + stored + "\"");
        }
    }
}

} // namespace
