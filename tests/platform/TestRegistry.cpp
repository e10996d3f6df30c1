#include "platform/registry/Registry.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRegistry.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* ConfKey = "SYSTEM\\CurrentControlSet\\Services\\Tovrin_CONF";

// Turns the outcome of an action into text, so that a missing exception shows up as a mismatch
// against "no error". Other exception types pass through and fail the calling test.
std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ERegistryException& e) {
        return e.what();
    }
    return "no error";
}

class RegistryTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so this member is made anew every
    // time.
    TTempRegistry FStore;
};

TEST_F(RegistryTest, FirstOpenCreatesFolderAndPrivateFile)
{
    // The file lies two folders below the temporary one, so the first writing open has to create
    // the missing parents as well.
    const std::string file = FStore.Folder() + "/lib/tovrin/registry.db";
    setenv("TOVRIN_REGISTRY", file.c_str(), 1);
    // If the path did not follow the variable, the checks below would look at a different file
    // from the one being opened.
    ASSERT_EQ(file, TRegistry::StorePath());

    TRegistry reader(KEY_READ);
    // The create flag is set on purpose: read access has to win over it.
    EXPECT_FALSE(reader.OpenKey(ConfKey, true)) << "reading alone must not create anything";
    EXPECT_FALSE(std::filesystem::exists(file));

    TRegistry writer;
    // Write rights alone do not create a missing key either; without the flag the open just
    // returns false.
    EXPECT_FALSE(writer.OpenKey(ConfKey, false));
    // Private whatever the umask of whoever makes the store first.
    const mode_t previousMask = umask(0);
    // A umask of 0 masks nothing out, so the modes checked below must come from the store code
    // itself. The result is kept in a variable because the umask belongs to the whole process and
    // has to be restored before a failing ASSERT can leave the test.
    const bool opened = writer.OpenKey(ConfKey, true);
    umask(previousMask);
    ASSERT_TRUE(opened);
    // The struct keyword is needed because stat is also the name of the function called below.
    struct stat info
    {
    };
    ASSERT_EQ(0, stat(file.c_str(), &info));
    // The mask drops the file type bits that st_mode also carries and keeps the nine permission
    // bits.
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    ASSERT_EQ(0, stat((FStore.Folder() + "/lib/tovrin").c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777u);
    // Asking for the full path also created the keys above it.
    EXPECT_TRUE(writer.KeyExists("SYSTEM\\CurrentControlSet"));
}

TEST_F(RegistryTest, ValuesKeepTypeAndData)
{
    {
        TRegistry writer;
        ASSERT_TRUE(writer.OpenKey(ConfKey, true));
        // Non-ASCII UTF-8 bytes, quotes and a CRLF would show any re-encoding, escaping or line
        // end conversion on the way through the store.
        writer.WriteString("text", "Caf\xc3\xa9 \"quoted\"\r\nsecond line");
        writer.WriteString("empty", "");
        writer.WriteInteger("min", std::numeric_limits<std::int32_t>::min());
        writer.WriteInteger("max", std::numeric_limits<std::int32_t>::max());
        writer.WriteBool("yes", true);
        writer.WriteBool("no", false);
        // 123.625 is 123 + 5/8 and so exact in binary, which allows the plain equality check after
        // reading.
        writer.WriteFloat("height", 123.625);
        // A leading zero byte would cut the data short if it were handled as a C string, and 0xff
        // would come back negative if bytes were signed.
        writer.WriteBinaryData("bytes", {0x00, 0xff, 0x10});
        writer.CloseKey();
    }
    TRegistry reader(KEY_READ);
    ASSERT_TRUE(reader.OpenKeyReadOnly(ConfKey));
    EXPECT_EQ("Caf\xc3\xa9 \"quoted\"\r\nsecond line", reader.ReadString("text"));
    EXPECT_EQ("", reader.ReadString("empty"));
    // ReadString also returns an empty text for a missing value, so this check is what proves that
    // the empty one was stored.
    EXPECT_TRUE(reader.ValueExists("empty"));
    EXPECT_EQ(std::numeric_limits<std::int32_t>::min(), reader.ReadInteger("min"));
    EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), reader.ReadInteger("max"));
    EXPECT_TRUE(reader.ReadBool("yes"));
    EXPECT_FALSE(reader.ReadBool("no"));
    EXPECT_EQ(123.625, reader.ReadFloat("height"));
    EXPECT_THAT(reader.ReadBinaryData("bytes"), ElementsAre(0x00, 0xff, 0x10));
    EXPECT_EQ(TRegDataType::rdString, reader.GetDataType("text"));
    // There is no separate type for Booleans or floats: a Boolean is reported as an integer and a
    // float as binary data.
    EXPECT_EQ(TRegDataType::rdInteger, reader.GetDataType("yes"));
    EXPECT_EQ(TRegDataType::rdBinary, reader.GetDataType("height"));
    EXPECT_EQ(TRegDataType::rdUnknown, reader.GetDataType("missing"));
    // Names come back in the order they were written; sorted, "bytes" would be first.
    EXPECT_THAT(reader.GetValueNames(), ElementsAre("text", "empty", "min", "max", "yes", "no", "height", "bytes"));
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepFirstSpelling)
{
    TRegistry writer;
    // The leading backslash is accepted and dropped, as the current path below shows.
    ASSERT_TRUE(writer.OpenKey("\\Software\\Tovrin\\Sub", true));
    EXPECT_EQ("Software\\Tovrin\\Sub", writer.CurrentPath());
    writer.WriteString("Bs2-Api-Url", "first");
    // Differs from the name above in case alone, so it replaces the data of that value but leaves
    // its spelling.
    writer.WriteString("BS2-API-URL", "second");
    EXPECT_THAT(writer.GetValueNames(), ElementsAre("Bs2-Api-Url"));
    EXPECT_EQ("second", writer.ReadString("bs2-api-url"));

    TRegistry other;
    ASSERT_TRUE(other.OpenKey("SOFTWARE\\tovrin", false));
    EXPECT_THAT(other.GetKeyNames(), ElementsAre("Sub"));
    // The object already has Software\Tovrin open, yet this path counts from the root: taken as
    // relative it would not exist and the open would fail. A trailing backslash is tolerated.
    ASSERT_TRUE(other.OpenKey("software\\TOVRIN\\sub\\", false));
    EXPECT_EQ("second", other.ReadString("bs2-API-url"));
    // The doubled backslash splits into "Software", "" and "Tovrin"; the empty middle part makes
    // the open fail even with the create flag.
    EXPECT_FALSE(other.OpenKey("Software\\\\Tovrin", true)) << "an empty key name is no key";
}

TEST_F(RegistryTest, ReadErrorsNameTheValue)
{
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(ConfKey, true));
    r.WriteString("text", "12");
    r.WriteInteger("number", 12);
    // The same type as a stored float but four bytes instead of the eight of a double, so
    // ReadFloat has to check the size too.
    r.WriteBinaryData("short", {1, 2, 3, 4});

    // One read that must fail, with its exact message. The lambdas hold the registry object by
    // reference and run later in the loop, so it has to outlive the table.
    struct Case
    {
        const char* Name;
        std::function<void()> Read;
        std::string Message;
    };
    const Case cases[] = {
        {"missing integer", [&] { r.ReadInteger("gone"); }, "Failed to get data for 'gone'"},
        {"missing Boolean", [&] { r.ReadBool("gone"); }, "Failed to get data for 'gone'"},
        {"missing float", [&] { r.ReadFloat("gone"); }, "Failed to get data for 'gone'"},
        {"missing binary", [&] { r.ReadBinaryData("gone"); }, "Failed to get data for 'gone'"},
        {"text as integer", [&] { r.ReadInteger("text"); }, "Invalid data type for 'text'"},
        {"integer as text", [&] { r.ReadString("number"); }, "Invalid data type for 'number'"},
        {"integer as float", [&] { r.ReadFloat("number"); }, "Invalid data type for 'number'"},
        {"four bytes as float", [&] { r.ReadFloat("short"); }, "Invalid data type for 'short'"},
        {"binary as integer", [&] { r.ReadInteger("short"); }, "Invalid data type for 'short'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Message, ErrorOf(c.Read)) << c.Name;
    // ReadString differs from the other reads: a missing value gives an empty text, while a value
    // of the wrong type still raises.
    EXPECT_EQ("", r.ReadString("gone"));
}

TEST_F(RegistryTest, ReadStringsReadsEachAsReadStringDoes)
{
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(ConfKey, true));
    r.WriteString("Devices", "12#%$#");
    r.WriteString("tickets", "<CUT>\r\n");
    r.WriteString("empty", "");
    r.WriteInteger("number", 1);
    EXPECT_THAT(r.ReadStrings({"devices", "missing", "TICKETS", "empty", "Devices"}),
                ElementsAre("12#%$#", "", "<CUT>\r\n", "", "12#%$#"));
    EXPECT_THAT(r.ReadStrings({}), ElementsAre());
    EXPECT_EQ("Invalid data type for 'number'", ErrorOf([&] { r.ReadStrings({"devices", "number"}); }));
    // The failed read has ended its transaction: the object still writes.
    r.WriteString("after", "yes");
    TRegistry other(KEY_READ);
    ASSERT_TRUE(other.OpenKey(ConfKey, false));
    EXPECT_EQ("yes", other.ReadString("after"));
    r.CloseKey();
    EXPECT_THAT(r.ReadStrings({"devices"}), ElementsAre(""));
}

/// The store's descriptors this process holds: the file, its -wal and its -shm.
int DescriptorsOf(const std::string& file)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        count += !gone && target.rfind(file, 0) == 0 ? 1 : 0;
    }
    return count;
}

// The statements a connection keeps must be gone before it closes: SQLite would keep the file open for them, and
// across fork() a child would inherit it.
TEST_F(RegistryTest, LettingGoOfTheStoreLeavesNoDescriptorOfIt)
{
    const auto useTheStore = [] {
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(ConfKey, true));
        r.WriteString("kept", "yes");
        EXPECT_EQ("yes", r.ReadString("kept"));
        EXPECT_THAT(r.ReadStrings({"kept"}), ElementsAre("yes"));
        EXPECT_THAT(r.GetValueNames(), ElementsAre("kept"));
    };
    useTheStore();
    ASSERT_LT(0, DescriptorsOf(FStore.Path())) << "the connection is kept for the next object";
    TChild child([&]() -> std::string {
        const int held = DescriptorsOf(FStore.Path());
        return held == 0 ? "" : std::to_string(held) + " descriptors came through fork()";
    });
    EXPECT_EQ("", child.Wait());

    useTheStore();
    const std::string other = FStore.Folder() + "/other.db";
    setenv("TOVRIN_REGISTRY", other.c_str(), 1);
    EXPECT_TRUE(TRegistry().OpenKey(ConfKey, true));
    setenv("TOVRIN_REGISTRY", FStore.Path().c_str(), 1);
    EXPECT_EQ(0, DescriptorsOf(FStore.Path())) << "after another store was used";
}

TEST_F(RegistryTest, DeleteValueAndKeyTree)
{
    TRegistry r;
    // Makes a subkey with a value first, so that deleting its parent later has a whole tree to
    // remove.
    ASSERT_TRUE(r.OpenKey("Services\\Tovrin_Service\\Parameters", true));
    r.WriteString("inner", "x");
    ASSERT_TRUE(r.OpenKey("Services\\Tovrin_Service", true));
    r.WriteString("ImagePath", "/opt/tovrin/Tovrin");
    EXPECT_TRUE(r.DeleteValue("imagepath"));
    // The result tells whether something was removed, so repeating the call gives false and no
    // exception.
    EXPECT_FALSE(r.DeleteValue("imagepath"));
    EXPECT_FALSE(r.ValueExists("ImagePath"));

    TRegistry other;
    EXPECT_TRUE(other.DeleteKey("services\\tovrin_service"));
    EXPECT_FALSE(other.DeleteKey("services\\tovrin_service"));
    EXPECT_FALSE(other.KeyExists("Services\\Tovrin_Service\\Parameters"));
    EXPECT_TRUE(other.KeyExists("Services"));
    // The first object still holds the deleted key, as a Windows handle would.
    EXPECT_EQ("Failed to set data for 'ImagePath'", ErrorOf([&] { r.WriteString("ImagePath", "again"); }));
    // The key is created again at the same path. An ElementsAre without arguments matches an empty
    // list, which also shows that the refused write above left nothing behind.
    ASSERT_TRUE(other.OpenKey("Services\\Tovrin_Service", true));
    EXPECT_THAT(other.GetValueNames(), ElementsAre());
}

TEST_F(RegistryTest, ReadRightsDoNotWrite)
{
    {
        TRegistry writer;
        ASSERT_TRUE(writer.OpenKey(ConfKey, true));
        writer.WriteString("kept", "yes");
    }
    TRegistry reader(KEY_READ);
    EXPECT_FALSE(reader.OpenKey("SYSTEM\\Other", true));
    // The same call with the same flag succeeds for a key that exists, so with read access the
    // flag is ignored rather than rejected.
    ASSERT_TRUE(reader.OpenKey(ConfKey, true));
    EXPECT_EQ("Failed to set data for 'kept'", ErrorOf([&] { reader.WriteString("kept", "no"); }));
    // Refused deletes return false, whereas a refused write raises.
    EXPECT_FALSE(reader.DeleteValue("kept"));
    EXPECT_FALSE(reader.DeleteKey(ConfKey));

    TRegistry writer;
    // This object was made with the default access, so the refused write below comes from how the
    // key was opened.
    ASSERT_TRUE(writer.OpenKeyReadOnly(ConfKey));
    EXPECT_EQ("Failed to set data for 'kept'", ErrorOf([&] { writer.WriteString("kept", "no"); }));
    EXPECT_EQ("yes", writer.ReadString("kept"));
}

TEST_F(RegistryTest, UnusableStoreRaisesWithFileName)
{
    const std::string garbage = FStore.Folder() + "/garbage.db";
    // The file is filled because SQLite accepts an empty file as a new database.
    std::ofstream(garbage) << std::string(4096, 'x');
    const std::string folder = FStore.Folder() + "/folder.db";
    std::filesystem::create_directory(folder);
    // The parent of this path is a regular file, so no folder can be created there.
    const std::string underFile = garbage + "/registry.db";

    for (const std::string& file : {garbage, folder, underFile}) {
        setenv("TOVRIN_REGISTRY", file.c_str(), 1);
        // An unusable store must raise for both kinds of access; returning false would look like a
        // key that does not exist.
        for (const std::uint32_t access : {KEY_READ, KEY_ALL_ACCESS}) {
            TRegistry r(access);
            const std::string message = ErrorOf([&] { r.OpenKey(ConfKey, true); });
            EXPECT_THAT(message, HasSubstr("'" + file + "'")) << file << " access " << access;
            EXPECT_THAT(message, HasSubstr("Cannot open the settings store")) << file;
        }
    }
}

TEST_F(RegistryTest, ReadOnlyStoreRefusesWriteOpens)
{
    // The child may create its own store in "own" but nothing in the temp folder itself.
    const std::string own = FStore.Folder() + "/own";
    ASSERT_TRUE(std::filesystem::create_directory(own));
    // When the test runs as root the new folder belongs to root, and a child under another user
    // could not create files in it.
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(own.c_str(), UnprivilegedUserId, UnprivilegedUserId));
    }
    // 0555 leaves read and search rights, so the child can still reach "own" but cannot add
    // entries beside it. This has to come after "own" is created. Root is not bound by these bits,
    // which is why the checks run in an unprivileged child.
    ASSERT_EQ(0, chmod(FStore.Folder().c_str(), 0555));

    // The child reports the step that failed as text, and an empty text means that all steps
    // passed.
    const std::string result = RunUnprivileged([&]() -> std::string {
        // Missing write rights make the open return false. That differs from a damaged store,
        // which raises.
        if (TRegistry().OpenKey(ConfKey, true))
            return "created a store in a folder without write rights";
        const std::string file = own + "/registry.db";
        setenv("TOVRIN_REGISTRY", file.c_str(), 1);
        {
            TRegistry writer;
            if (!writer.OpenKey(ConfKey, true))
                return "cannot create own store";
            writer.WriteString("kept", "yes");
        }
        if (chmod(file.c_str(), 0400) != 0)
            return "chmod";
        TRegistry writer;
        if (writer.OpenKey(ConfKey, true))
            return "opened a read-only store for writing";
        TRegistry reader(KEY_READ);
        if (!reader.OpenKey(ConfKey, false))
            return "cannot read a read-only store";
        if (reader.ReadString("kept") != "yes")
            return "read-only store lost its value";
        return "";
    });
    // Entries of a folder without write permission cannot be removed by an ordinary user, so the
    // right is given back before the fixture goes.
    chmod(FStore.Folder().c_str(), 0700);
    EXPECT_EQ("", result);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int Writes = 200;
    TPipe gate;
    ASSERT_EQ(0, OpenPipe(gate, 0));
    // Both start on a store that does not exist yet, so creating it races too.
    auto writer = [&gate](int id) -> std::string {
        // The child has its own copy of the write end. If it stayed open, the read below would
        // never reach end of file and the child would wait on itself.
        gate.Write.Close();
        char ignored;
        // Nothing is ever written to the gate. The read blocks until the last write end is closed
        // and then returns 0; any other result is an error.
        if (read(gate.Read.Get(), &ignored, 1) != 0)
            return "gate";
        for (int i = 0; i < Writes; ++i) {
            TRegistry r;
            // The 200 writes are spread over ten keys with 20 values each: for process 1, i = 37
            // goes to P1\K7 as "p1-37". A new object per write repeats the open and create steps
            // under contention.
            if (!r.OpenKey(std::string(ConfKey) + "\\P" + std::to_string(id) + "\\K" + std::to_string(i % 10), true))
                return "open failed at " + std::to_string(i);
            const std::string name = "p" + std::to_string(id) + "-" + std::to_string(i);
            r.WriteInteger(name, i);
            if (r.ReadInteger(name) != i)
                return "read back failed at " + std::to_string(i);
            // Mixes reads into the competing writes; the names found are not checked because they
            // depend on timing.
            TRegistry reader(KEY_READ);
            if (reader.OpenKey(ConfKey, false))
                reader.GetKeyNames();
        }
        return "";
    };
    TChild first([&] { return writer(1); });
    TChild second([&] { return writer(2); });
    gate.Read.Close();
    gate.Write.Close(); // opens the gate for both

    EXPECT_EQ("", first.Wait());
    EXPECT_EQ("", second.Wait());
    TRegistry r(KEY_READ);
    for (int id : {1, 2}) {
        ASSERT_TRUE(r.OpenKey(std::string(ConfKey) + "\\P" + std::to_string(id), false));
        EXPECT_EQ(10u, r.GetKeyNames().size());
        int found = 0;
        for (int i = 0; i < Writes; ++i) {
            ASSERT_TRUE(
                r.OpenKey(std::string(ConfKey) + "\\P" + std::to_string(id) + "\\K" + std::to_string(i % 10), false));
            // The comparison adds 1 or 0. A lost value makes ReadInteger raise, so the count
            // catches values that exist with the wrong data.
            found += r.ReadInteger("p" + std::to_string(id) + "-" + std::to_string(i)) == i;
        }
        EXPECT_EQ(Writes, found) << "process " << id;
    }
}

// In WAL mode SQLite keeps recent commits in the -wal file and its index in -shm. The three files
// have to be handled together, or a main file could lose data or meet the log of another store.
constexpr const char* StoreSuffixes[] = {"", "-wal", "-shm"};

/// Removes the store with its WAL files, as an administrator starting afresh would.
void RemoveStore(const std::string& file)
{
    // This overload returns false for a file that does not exist, so absent WAL files do no harm.
    for (const char* suffix : StoreSuffixes)
        std::filesystem::remove(file + suffix);
}

/// Moves a store with whichever WAL files it has.
void MoveStore(const std::string& from, const std::string& to)
{
    for (const char* suffix : StoreSuffixes) {
        std::error_code missing;
        // Passing an error code stops the rename from throwing when a WAL file is absent. The code
        // is not looked at, so a failed move would show up later as a wrong value read.
        std::filesystem::rename(from + suffix, to + suffix, missing);
    }
}

TEST_F(RegistryTest, ReplacedStoreIsOpenedAfresh)
{
    const std::string other = FStore.Folder() + "/other.db";
    struct Case
    {
        const char* Name;
        std::function<void()> Replace;
        std::string Read;
    };
    const Case cases[] = {
        {"deleted", [] {}, "no key"},
        {"replaced by another store", [&] { MoveStore(other, FStore.Path()); }, "other"},
        {"replaced by a text file", [&] { std::ofstream(FStore.Path()) << std::string(4096, 'x'); },
         "Cannot open the settings store '" + FStore.Path() + "': file is not a database"},
    };
    for (const auto& c : cases) {
        setenv("TOVRIN_REGISTRY", other.c_str(), 1);
        {
            // The other store is rebuilt for each case because one of the cases moves it away. It
            // holds "other" and the main store "first", so the text read at the end tells which
            // file was used; "first" would mean the removed one.
            TRegistry writer;
            ASSERT_TRUE(writer.OpenKey(ConfKey, true)) << c.Name;
            writer.WriteString("kept", "other");
        }
        setenv("TOVRIN_REGISTRY", FStore.Path().c_str(), 1);
        RemoveStore(FStore.Path());
        {
            TRegistry writer;
            ASSERT_TRUE(writer.OpenKey(ConfKey, true)) << c.Name;
            writer.WriteString("kept", "first");
        }
        // This process may still hold a connection to the file it just wrote.
        RemoveStore(FStore.Path());
        c.Replace();
        // Folds three outcomes into one comparable text: the stored value, "no key" or the message
        // of the exception.
        const std::string read = [] {
            try {
                TRegistry r;
                return r.OpenKey(ConfKey, false) ? r.ReadString("kept") : "no key";
            } catch (const ERegistryException& e) {
                return std::string(e.what());
            }
        }();
        EXPECT_EQ(c.Read, read) << c.Name;
    }
}

/// Two pipes on which this process and a child take turns: each tells the other when to go on.
struct TTurns
{
    TPipe ToParent;
    TPipe ToChild;

    bool Open() { return OpenPipe(ToParent, 0) == 0 && OpenPipe(ToChild, 0) == 0; }
    /// First thing in the child, and in the parent once the child runs: each keeps only its own ends.
    void KeepChildEnds()
    {
        ToParent.Read.Close();
        ToChild.Write.Close();
    }
    void KeepParentEnds()
    {
        ToParent.Write.Close();
        ToChild.Read.Close();
    }
    static bool Tell(const TPipe& pipe)
    {
        const char signal = 'x';
        return write(pipe.Write.Get(), &signal, 1) == 1;
    }
    static bool WaitFor(const TPipe& pipe)
    {
        char signal = 'x';
        return read(pipe.Read.Get(), &signal, 1) == 1;
    }
};

TEST_F(RegistryTest, ChildWritesSurviveParentLettingGoOfTheStore)
{
    {
        TRegistry writer;
        ASSERT_TRUE(writer.OpenKey(ConfKey, true));
        writer.WriteInteger("parent", 1);
    }
    TTurns turns;
    ASSERT_TRUE(turns.Open());
    TChild child([&]() -> std::string {
        turns.KeepChildEnds();
        TRegistry writer;
        if (!writer.OpenKey(ConfKey, true))
            return "open failed";
        writer.WriteInteger("first", 1);
        if (!TTurns::Tell(turns.ToParent) || !TTurns::WaitFor(turns.ToChild))
            return "pipe";
        writer.WriteInteger("second", 2);
        return "";
    });
    turns.KeepParentEnds();
    // No ASSERT until the child is released: it would wait for ever.
    EXPECT_TRUE(TTurns::WaitFor(turns.ToParent));
    // Using another store makes this process close whatever it kept of the first one, while the child writes on.
    const std::string other = FStore.Folder() + "/other.db";
    setenv("TOVRIN_REGISTRY", other.c_str(), 1);
    EXPECT_TRUE(TRegistry().OpenKey(ConfKey, true));
    setenv("TOVRIN_REGISTRY", FStore.Path().c_str(), 1);
    EXPECT_TRUE(TTurns::Tell(turns.ToChild));
    turns.ToChild.Write.Close();
    turns.ToParent.Read.Close();
    EXPECT_EQ("", child.Wait());

    TRegistry reader(KEY_READ);
    ASSERT_TRUE(reader.OpenKey(ConfKey, false));
    EXPECT_THAT(reader.GetValueNames(), ElementsAre("parent", "first", "second"));
}

// An object read before must see what another program stored since: none of its reads may keep the old state.
TEST_F(RegistryTest, ReadsSeeWhatAnotherProgramStoredMeanwhile)
{
    {
        TRegistry writer;
        ASSERT_TRUE(writer.OpenKey(ConfKey, true));
        writer.WriteString("devices", "old");
    }
    TTurns turns;
    ASSERT_TRUE(turns.Open());
    TChild child([&]() -> std::string {
        turns.KeepChildEnds();
        if (!TTurns::WaitFor(turns.ToChild))
            return "pipe";
        TRegistry writer;
        if (!writer.OpenKey(std::string(ConfKey) + "\\New", true))
            return "open failed";
        if (!writer.OpenKey(ConfKey, false))
            return "open failed";
        writer.WriteString("devices", "new");
        writer.WriteString("printers", "P1");
        return TTurns::Tell(turns.ToParent) ? "" : "pipe";
    });
    turns.KeepParentEnds();

    TRegistry reader(KEY_READ);
    const auto state = [&] {
        std::string seen = reader.ReadString("devices") + "|" + reader.ReadStrings({"devices", "printers"})[1];
        for (const auto& name : reader.GetValueNames())
            seen += "|" + name;
        seen += reader.KeyExists(std::string(ConfKey) + "\\New") ? "|New" : "";
        return seen;
    };
    // No ASSERT until the child is released: it would wait for ever.
    EXPECT_TRUE(reader.OpenKey(ConfKey, false));
    EXPECT_EQ("old||devices", state());
    EXPECT_TRUE(TTurns::Tell(turns.ToChild));
    EXPECT_TRUE(TTurns::WaitFor(turns.ToParent));
    EXPECT_EQ("", child.Wait());
    EXPECT_EQ("new|P1|devices|printers|New", state());
    EXPECT_TRUE(reader.OpenKey(std::string(ConfKey) + "\\New", false));
}

} // namespace
