#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/registry/Registry.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/StoreCheck.h"
#include "tests/support/TempRegistry.h"

namespace {

constexpr const char* Conf = "SYSTEM\\CurrentControlSet\\Services\\Tovrin_CONF";

void RegAdd(const std::string& name, const std::string& data)
{
    const TProgramRun run = RunProgram(std::string(TOVRIN_BIN_DIR) + "/reg",
                                       {"add", std::string("HKLM\\") + Conf, "/v", name, "/d", data, "/f"});
    ASSERT_EQ(0, run.ExitCode) << run.Err;
}

/// Makes this process close every connection it keeps to the store: the pool lets go of connections to a file
/// once another file is asked for.
void LetGoOfTheStore(const TTempRegistry& store)
{
    const std::string other = store.Folder() + "/other.db";
    setenv("TOVRIN_REGISTRY", other.c_str(), 1);
    TRegistry().OpenKey(Conf, true);
    setenv("TOVRIN_REGISTRY", store.Path().c_str(), 1);
}

// A program holding a reading and a writing connection while another program writes and ends: the held
// connections see the other's value, their own writes before and after it are kept, and the other program
// never takes the store for its own (which would checkpoint and delete the WAL under the held connections).
TEST(StoreSharing, HeldConnectionsKeepEveryWriteOfAnotherProgram)
{
    struct Case
    {
        const char* Name;
        std::function<void(TRegistry& writer, const std::string& file)> Meanwhile;
    };
    const Case cases[] = {
        {"outside write first",
         [](TRegistry& writer, const std::string&) {
             RegAdd("outside", "theirs");
             writer.WriteString("own", "mine");
         }},
        {"own write first",
         [](TRegistry& writer, const std::string&) {
             writer.WriteString("own", "mine");
             RegAdd("outside", "theirs");
         }},
        {"own checkpoint",
         [](TRegistry& writer, const std::string& file) {
             writer.WriteString("own", "mine");
             CheckpointStore(file);
             RegAdd("outside", "theirs");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempRegistry store;
        {
            TRegistry seed;
            ASSERT_TRUE(seed.OpenKey(Conf, true));
            seed.WriteString("seed", "1");
        }
        {
            TRegistry reader(KEY_READ);
            ASSERT_TRUE(reader.OpenKey(Conf, false));
            ASSERT_EQ("1", reader.ReadString("seed"));
            TRegistry writer;
            ASSERT_TRUE(writer.OpenKey(Conf, true));

            c.Meanwhile(writer, store.Path());
            EXPECT_EQ("theirs", reader.ReadString("outside"));
            EXPECT_EQ("theirs", writer.ReadString("outside"));
            writer.WriteString("later", "mine too");
            EXPECT_EQ("mine too", reader.ReadString("later"));
            EXPECT_TRUE(DeletedStoreFilesHeldBy(getpid(), store.Path()).empty());
        }
        LetGoOfTheStore(store);

        TRegistry reopened(KEY_READ);
        ASSERT_TRUE(reopened.OpenKey(Conf, false));
        for (const auto& [name, value] :
             {std::pair{"seed", "1"}, {"own", "mine"}, {"outside", "theirs"}, {"later", "mine too"}})
            EXPECT_EQ(value, reopened.ReadString(name)) << name;
        EXPECT_EQ("ok", StoreIntegrity(store.Path()));
    }
}

} // namespace
