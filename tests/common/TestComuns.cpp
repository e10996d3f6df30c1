#include "common/Comuns.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bs2api/BS2_API_CustomTypes.h"
#include "common/APIRegistry.h"
#include "common/Parameters.h"
#include "common/TicketFieldList.h"
#include "platform/print/FileError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Binary mode matters because tickets hold CR LF pairs and control bytes, including zero. On a
// FIFO the read lasts until the writing side is closed. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A settings store of its own holding the device mapping and the printers.
class DMComunsValidEvent : public testing::Test
{
protected:
    void SetUp() override { InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", ""); }

    // Entries with the same index in the first four lists form one row. A position is decimal text
    // counting from 1 into printers, whose length is independent of the rows. Lengths are not
    // checked here, so cases can store uneven lists. All five values are rewritten on each call,
    // which keeps one case of a loop from seeing the lists of the case before.
    static void StoreMapping(const std::vector<std::string>& devices, const std::vector<std::string>& tnaKeys,
                             const std::vector<std::string>& positions, const std::vector<std::string>& tickets,
                             const std::vector<std::string>& printers)
    {
        TAPIRegistry::SetString(ConfigKey, RegDevices, JoinList(devices));
        TAPIRegistry::SetString(ConfigKey, RegDevicesTnaKey, JoinList(tnaKeys));
        TAPIRegistry::SetString(ConfigKey, RegDevicesNPrinter, JoinList(positions));
        TAPIRegistry::SetString(ConfigKey, RegDevicesTicket, JoinList(tickets));
        TAPIRegistry::SetString(ConfigKey, RegPrinters, JoinList(printers));
    }

    TTempRegistry FStore;
};

TEST_F(DMComunsValidEvent, LooksUpTheFirstMatchingRow)
{
    using List = std::vector<std::string>;
    struct Case
    {
        const char* Name;
        List Devices, TnaKeys, Positions, Tickets, Printers;
        const char* Id;
        const char* TnaKey;
        bool Found;
        std::string Printer; // also when not found: what the caller passed stays
        std::string Ticket;
    };
    // Device 12 twice: key 1 on printer 2 with template A, key 2 on printer 1 with template B.
    const List devices{"12", "12"}, keys{"1", "2"}, positions{"2", "1"}, tickets{"A", "B"}, printers{"P1", "P2"};
    // For device 12 and key 2, row 0 fits the device but not the key; row 1 fits both, and its
    // position 1 selects P1 with template B. Positions below 1 select the first printer, while 5
    // with two printers still counts as found but gives an empty printer name. With devices 11 and
    // 12 swapped for 12 and 13, row 0 matches before the missing key of row 1 is ever needed.
    const Case cases[] = {
        {"second row by its key", devices, keys, positions, tickets, printers, "12", "2", true, "P1", "B"},
        {"first row by its key", devices, keys, positions, tickets, printers, "12", "1", true, "P2", "A"},
        {"unknown device", devices, keys, positions, tickets, printers, "13", "1", false, "old", "old"},
        {"unknown key", devices, keys, positions, tickets, printers, "12", "3", false, "old", "old"},
        {"no trimming", devices, keys, positions, tickets, printers, "12 ", "1", false, "old", "old"},
        {"key compared as text", devices, keys, positions, tickets, printers, "12", "01", false, "old", "old"},
        {"case-sensitive", {"Dev"}, {"K"}, {"1"}, {"T"}, {"P1"}, "dev", "K", false, "old", "old"},
        {"first of two equal rows",
         {"7", "7"},
         {"1", "1"},
         {"1", "2"},
         {"A", "B"},
         {"P1", "P2"},
         "7",
         "1",
         true,
         "P1",
         "A"},
        {"position 0 is the first", {"12"}, {"1"}, {"0"}, {"A"}, {"P1", "P2"}, "12", "1", true, "P1", "A"},
        {"negative position is the first", {"12"}, {"1"}, {"-4"}, {"A"}, {"P1", "P2"}, "12", "1", true, "P1", "A"},
        {"position beyond the printers", {"12"}, {"1"}, {"5"}, {"A"}, {"P1", "P2"}, "12", "1", true, "", "A"},
        {"no printers", {"12"}, {"1"}, {"1"}, {"A"}, {}, "12", "1", true, "", "A"},
        {"template with line breaks",
         {"12"},
         {"1"},
         {"1"},
         {"<CENTER>{name}\r\n<CUT>"},
         {"P1"},
         "12",
         "1",
         true,
         "P1",
         "<CENTER>{name}\r\n<CUT>"},
        {"empty mapping", {}, {}, {}, {}, {"P1"}, "12", "1", false, "old", "old"},
        // Only the rows of "devices" are walked; longer lists beside it are ignored.
        {"devices shorter than the others",
         {"12"},
         {"1", "2"},
         {"1", "2"},
         {"A", "B"},
         {"P1", "P2"},
         "12",
         "2",
         false,
         "old",
         "old"},
        {"rows before a shorter list still match",
         {"12", "13"},
         {"1"},
         {"2"},
         {"A"},
         {"P1", "P2"},
         "12",
         "1",
         true,
         "P2",
         "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StoreMapping(c.Devices, c.TnaKeys, c.Positions, c.Tickets, c.Printers);
        // Set afresh for each case, so an output left alone can be told from one that was cleared.
        std::string printer = "old";
        std::string ticket = "old";
        EXPECT_EQ(c.Found, TDM_Comuns::ValidEvent(c.Id, c.TnaKey, printer, ticket));
        EXPECT_EQ(c.Printer, printer);
        EXPECT_EQ(c.Ticket, ticket);
    }
}

// The service names the row's printer number when the row has no printer, so it must be the matched row's.
TEST_F(DMComunsValidEvent, GivesTheMatchedRowsPrinterNumberAsStored)
{
    using List = std::vector<std::string>;
    const struct
    {
        const char* Name;
        List Positions, Printers;
        std::string Printer, Number;
    } cases[] = {
        {"beyond the list", {"3", "5"}, {"P1", "P2"}, "", "5"},
        {"no printers", {"3", "0"}, {}, "", "0"},
        {"empty entry", {"3", "2"}, {"P1", ""}, "", "2"},
        {"found", {"3", "2"}, {"P1", "P2"}, "P2", "2"},
        {"stored text kept", {"3", "03"}, {"P1", "P2", "P3"}, "P3", "03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The second row is the one for the pair: the first belongs to another key.
        StoreMapping({"12", "12"}, {"2", "1"}, c.Positions, {"A", "B"}, c.Printers);
        std::string printer = "old";
        std::string ticket;
        std::string number = "old";
        ASSERT_TRUE(TDM_Comuns::ValidEvent("12", "1", printer, ticket, &number));
        EXPECT_EQ(c.Printer, printer);
        EXPECT_EQ(c.Number, number);
    }
}

// Once the device of a row matches, missing or malformed parts of that row raise one common
// message instead of counting as not found.
TEST_F(DMComunsValidEvent, BrokenMatchingRowRaisesItsOwnMessage)
{
    using List = std::vector<std::string>;
    struct Case
    {
        const char* Name;
        List Devices, TnaKeys, Positions, Tickets;
    };
    // In the key list case row 0 is passed over because its device is 11; row 1 fits device 12 but
    // has no key, and that raises. In the template case the position is valid, yet the printer
    // must still read "old": neither output is assigned until the whole row has been read.
    const Case cases[] = {
        {"empty printer position", {"12"}, {"1"}, {""}, {"A"}},
        {"printer position not decimal", {"12"}, {"1"}, {"2a"}, {"A"}},
        {"printer position in hex", {"12"}, {"1"}, {"$2"}, {"A"}},
        {"key list ends before the row", {"11", "12"}, {"1"}, {"1", "1"}, {"A", "B"}},
        {"position list ends before the row", {"12"}, {"1"}, {}, {"A"}},
        {"template list ends before the row", {"12"}, {"1"}, {"1"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StoreMapping(c.Devices, c.TnaKeys, c.Positions, c.Tickets, {"P1"});
        std::string printer = "old";
        std::string ticket = "old";
        EXPECT_EQ("Error on \"TDM_Comuns.ValidEvent\"",
                  ErrorOf([&] { TDM_Comuns::ValidEvent("12", "1", printer, ticket); }));
        EXPECT_EQ("old", printer);
        EXPECT_EQ("old", ticket);
    }
}

TEST_F(DMComunsValidEvent, StoreReadErrorRaisesItsOwnMessage)
{
    StoreMapping({"12"}, {"1"}, {"1"}, {"A"}, {"P1"});
    // An integer in place of the printer list makes its read as a string fail. The mapping is
    // otherwise complete, so the error can only come from that read.
    TAPIRegistry::SetInteger(ConfigKey, RegPrinters, 1);
    std::string printer;
    std::string ticket;
    EXPECT_EQ("Error on \"TDM_Comuns.ValidEvent\"",
              ErrorOf([&] { TDM_Comuns::ValidEvent("12", "1", printer, ticket); }));
}

TEST_F(DMComunsValidEvent, UnopenableSettingsKeyGivesTheStoreError)
{
    StoreMapping({"12"}, {"1"}, {"1"}, {"A"}, {"P1"});
    // Without administrator rights the store cannot be written, so the settings key does not open.
    ASSERT_EQ(0, chmod(FStore.Path().c_str(), 0400));
    const std::string result = RunUnprivileged([] {
        std::string printer;
        std::string ticket;
        return ErrorOf([&] { TDM_Comuns::ValidEvent("12", "1", printer, ticket); });
    });
    EXPECT_EQ("Error opening \\SYSTEM\\CurrentControlSet\\Services\\Tovrin_CONF: attempt to write a readonly database",
              result);
}

/// The user values of a ticket case.
struct TUserValues
{
    // The empty initializers let a case give just the leading fields: {"1", "Name"} leaves the
    // email, phone and group empty.
    std::string UserId{}, Name{}, Email{}, Phone{}, Group{};
};

// The group name belongs to the nested UserGroup, not to the user itself.
TUser MakeUser(const TUserValues& values)
{
    TUser user;
    user.SetUserId(values.UserId);
    user.SetName(values.Name);
    user.SetEmail(values.Email);
    user.SetPhoneNumber(values.Phone);
    user.UserGroup.SetName(values.Group);
    return user;
}

/// A fresh folder for printer files, a settings store of its own and a clock at 2024-03-05 08:03:07.
class DMComunsPrintTicket : public testing::Test
{
protected:
    // Must stay ahead of FDir, which is initialized from it; members are initialized in the order
    // of their declaration.
    TTempFolder FTemp{"tovrin-ticket"};
    const fs::path FDir = FTemp.Path();
    TTempRegistry FStore;
    // The 400 milliseconds must not show: the expected texts end at whole seconds.
    TFakeClock FClock{TDateTime::Encode(2024, 3, 5, 8, 3, 7, 400)};
};

// The s suffix keeps the zero byte at the end. Built from a plain literal, the string would stop
// before it, leaving Cut with four bytes instead of five and Left with two instead of three.
const std::string Cut = "\x0A\x1D\x56\x42\x00"s;
const std::string Left = "\x1B\x61\x00"s;
const std::string Center = "\x1B\x61\x01"s;
const std::string Right = "\x1B\x61\x02"s;

// A line ends in CR LF unless it consists of layout tags and blanks only. A line without tags that
// is blank after filling prints as a bare CR LF, without its blanks.
TEST_F(DMComunsPrintTicket, WholeTicketsAreByteExact)
{
    const TUserValues maria{"42", "Maria", "maria@example.com", "+34 600", "Staff"};
    struct Case
    {
        const char* Name;
        const char* CodePage;
        // Without a value the ticket is printed with a null user, and the user placeholders stay
        // in the text as written.
        std::optional<TUserValues> User;
        std::vector<std::string> Lines;
        std::string Expected;
    };
    // "Thanks<CUT>" holds text, so CR LF follows the cut bytes, while "<RIGHT> <CUT> " keeps its
    // blanks but gets no line end. "<CENTER>{name}" with an empty name leaves just the centering
    // bytes. Inserted values are not scanned again, so a user named "{phone}" or "<CUT>" prints
    // literally, and "<CUT{name}>" does not turn into a tag. Characters missing from the code page
    // become one question mark each, not one per UTF-8 byte.
    const Case cases[] = {
        {"typical ticket",
         "1252",
         maria,
         {"<CENTER>{name}", "<LEFT>Id: {user_id} ({user_group})", "{email} / {phone}", "", "<CUT>"},
         Center + "Maria\r\n" + Left + "Id: 42 (Staff)\r\nmaria@example.com / +34 600\r\n\r\n" + Cut},
        {"user values are not read as tags",
         "1252",
         TUserValues{"<LEFT>", "<CUT>", "{name}", "{DATETIME}", "{phone}"},
         {"{name}", "{user_id}", "{email}|{phone}|{user_group}"},
         "<CUT>\r\n<LEFT>\r\n{name}|{DATETIME}|{phone}\r\n"},
        {"Latin-1 name in CP1252",
         "1252",
         TUserValues{"1", "Jos\u00e9 M\u00fcller"},
         {"{name}"},
         "Jos\xE9 M\xFCller\r\n"},
        {"Latin-1 name in CP437",
         "437",
         TUserValues{"1", "Jos\u00e9 M\u00fcller"},
         {"{name}"},
         "Jos\x82 M\x81ller\r\n"},
        {"characters outside the code page",
         "1252",
         TUserValues{"1", "Zo\u00eb \u738b\u03b1"},
         {"{name}"},
         "Zo\xEB ??\r\n"},
        {"lines of only blanks", "1252", maria, {"   ", " \t "}, "\r\n\r\n"},
        {"tags only", "1252", maria, {"<LEFT><CENTER>", "<RIGHT> <CUT> "}, Left + Center + Right + " " + Cut + " "},
        {"text after a cut", "1252", maria, {"Thanks<CUT>"}, "Thanks" + Cut + "\r\n"},
        {"placeholder that came out empty", "1252", TUserValues{"7", ""}, {"{name}", " {email} "}, "\r\n\r\n"},
        // Layout tags make the filled line non-empty, and then nothing but tags is left.
        {"tags beside an empty value", "1252", TUserValues{"7", ""}, {"<CENTER>{name}"}, Center},
        {"test print keeps the placeholders",
         "1252",
         std::nullopt,
         {"<CENTER>{name}", "{user_id}{email}{phone}{user_group}"},
         Center + "{name}\r\n{user_id}{email}{phone}{user_group}\r\n"},
        {"date and time",
         "1252",
         maria,
         {"{DATETIME}", "<RIGHT>at {DATETIME}."},
         "2024-03-05 08:03:07\r\n" + Right + "at 2024-03-05 08:03:07.\r\n"},
        {"tags are case-sensitive and whole",
         "1252",
         maria,
         {"<cut>{Name}<CUT{name}>", "{DATE{name}TIME}"},
         "<cut>{Name}<CUTMaria>\r\n{DATEMariaTIME}\r\n"},
        {"repeated placeholders", "1252", maria, {"{name}{name}-{name}"}, "MariaMaria-Maria\r\n"},
        {"no lines", "1252", maria, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path file = FDir / "ticket.prn";
        // The temporary stream is closed at the end of this statement, before printing opens the
        // file. The old text also gives the case without lines a meaning: the file must end up
        // empty, not untouched.
        std::ofstream(file) << "an older and much longer ticket that must not survive in the file";
        if (c.User) {
            const TUser user = MakeUser(*c.User);
            TDM_Comuns::PrintTicketInCodePage(&user, file.string(), c.Lines, c.CodePage);
        } else {
            TDM_Comuns::PrintTicketInCodePage(nullptr, file.string(), c.Lines, c.CodePage);
        }
        EXPECT_EQ(c.Expected, ReadAll(file));
    }
}

TEST_F(DMComunsPrintTicket, BothFormsUseTheSystemCodePage)
{
    // The test store holds no ANSI code page, so the system's is the default 1252.
    const fs::path file = FDir / "ticket.prn";
    // The name goes in as UTF-8 and must come out as the single byte E9 of code page 1252.
    const TUser user = MakeUser({"1", "Jos\u00e9"});
    TDM_Comuns::PrintTicket(user, file.string(), {"<CENTER>{name}", "\u00a1Hola!"});
    EXPECT_EQ(Center + "Jos\xE9\r\n\xA1Hola!\r\n", ReadAll(file));

    // The form without a user replaces the first ticket and leaves {name} in place.
    TDM_Comuns::PrintTicket(file.string(), {"<CENTER>{name}", "\u00a1Hola!"});
    EXPECT_EQ(Center + "{name}\r\n\xA1Hola!\r\n", ReadAll(file));
}

TEST_F(DMComunsPrintTicket, DateAndTimeIsReadWhenPrinting)
{
    const fs::path file = FDir / "ticket.prn";
    TDM_Comuns::PrintTicket(file.string(), {"{DATETIME}"});
    // The clock moves between two prints to the same file. A time remembered from the first print
    // would show up as 2024 in the second.
    FClock.Set(TDateTime::Encode(2025, 12, 31, 23, 59, 59));
    TDM_Comuns::PrintTicket(file.string(), {"{DATETIME}"});
    EXPECT_EQ("2025-12-31 23:59:59\r\n", ReadAll(file));
}

TEST_F(DMComunsPrintTicket, UnopenablePrinterGivesThePlatformError)
{
    // The message quotes the path as given and ends with the system's own text for the error. The
    // missing share is imitated by a path whose parent folder does not exist, so creating the file
    // fails there too.
    const struct
    {
        const char* Name;
        std::string Path;
        std::string Message;
    } cases[] = {
        {"empty path", "", "Cannot create file \"\". No such file or directory"},
        {"missing share", (FDir / "no-host" / "ticket").string(),
         "Cannot create file \"" + (FDir / "no-host" / "ticket").string() + "\". No such file or directory"},
        {"a folder", FDir.string(), "Cannot create file \"" + FDir.string() + "\". Is a directory"},
    };
    const TUser user = MakeUser({"1", "Maria"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Catching EFileError by type checks the class as well as the text: another exception
        // would escape and fail the test, and a print that succeeds is reported by ADD_FAILURE.
        try {
            TDM_Comuns::PrintTicket(user, c.Path, {"{name}"});
            ADD_FAILURE() << "printed";
        } catch (const EFileError& e) {
            EXPECT_EQ(c.Message, e.what());
        }
    }
}

// A FIFO can be neither truncated nor repositioned, so the ticket has to go out as one plain
// forward stream.
TEST_F(DMComunsPrintTicket, FifoReceivesTheExactBytes)
{
    const fs::path fifo = FDir / "printer";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string received;
    // The open for writing waits until this reader has the FIFO open; the read ends when the ticket is closed.
    std::thread reader([&] { received = ReadAll(fifo); });
    const TUser user = MakeUser({"42", "Ren\u00e9e"});
    TDM_Comuns::PrintTicketInCodePage(&user, fifo.string(), {"<CENTER>{name}", "{DATETIME}", "<CUT>"}, "858");
    // The received text may be compared only after the join, since the reader thread writes it
    // until then.
    reader.join();
    // The literal is split after \x82 because a hex escape takes in all hex digits that follow,
    // and the next letter, e, is one.
    EXPECT_EQ(Center + "Ren\x82" + "e\r\n2024-03-05 08:03:07\r\n" + Cut, received);
}

/// Keeps the texts it is given.
class TRecordingList : public ITicketFieldList
{
public:
    // Stores a copy, so the recorded texts do not depend on how long the caller keeps its strings.
    void Add(const std::string& text) override { Texts.push_back(text); }

    std::vector<std::string> Texts;
};

TEST(DMComunsAddTicketFields, AddsThePaletteInOrder)
{
    TRecordingList list;
    TDM_Comuns::AddTicketFields(list);
    // ElementsAre checks both order and count, so a tag added to the palette or moved within it
    // has to be changed here as well.
    EXPECT_THAT(list.Texts, testing::ElementsAre("<LEFT>", "<CENTER>", "<RIGHT>", "<CUT>", "{DATETIME}", "{user_id}",
                                                 "{name}", "{email}", "{phone}", "{user_group}"));
}

} // namespace
