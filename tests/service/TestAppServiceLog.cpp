/*
 * Tests the daily log behind WriteLog and AppendLogLine by comparing whole file contents byte for
 * byte. WriteLog builds the file name from LogPattern and the current date, and hands back the
 * error text when a line is lost; AppendLogLine works on a given file and raises the error
 * instead. Each test gets its own temporary folder from the DailyLog fixture. LogPattern and the
 * tally of lost lines outlive a single test, so the fixture resets both at the end. Tests on the
 * real clock mask the stamps with Unstamped, while those that check dates or exact bytes put a
 * TFakeClock in place before the first line.
 */
#include "service/AppService.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/datetime/DateTime.h"
#include "platform/print/CodePage.h"
#include "platform/print/FileError.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF and the encoding marks as they are on disk. A file that cannot be opened
// reads as an empty string, so a missing log shows up as a failed comparison.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content. The temporary stream is closed at the end of the statement, so the
// bytes are on disk before the caller appends to the file.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

/// The file with each time stamp replaced by "<T>", so that tests on the real clock compare whole contents.
std::string Unstamped(const std::string& content)
{
    // The time is optional because a line written at exactly midnight carries the date alone: both
    // "05/03/2024 08:03:07 - " and "01/01/2025 - " become "<T> - ".
    static const std::regex stamp(R"(\d\d/\d\d/\d{4}( \d\d:\d\d:\d\d)? - )");
    return std::regex_replace(content, stamp, "<T> - ");
}

// Shared base of the plain and the parameterized log tests. FFile is for tests that call
// AppendLogLine directly; tests of WriteLog set LogPattern themselves.
class DailyLog : public testing::Test
{
protected:
    void SetUp() override { FFile = FDir / "log.log"; }
    void TearDown() override
    {
        // A loss a test left untold goes into its own folder, not into the next test's log.
        LogPattern = (FDir / "told_%s.log").string();
        // The next line that gets written reports pending losses, so an empty one is enough to
        // clear the tally. The folder still exists here, because the members are destroyed after
        // TearDown.
        WriteLog("");
        LogPattern.clear();
    }

    // The ANSI code page is read from the store: an empty one gives 1252.
    TTempRegistry FStore;
    TTempFolder FTemp{"tovrin-log"};
    // Initialized from FTemp, so it must stay declared after it.
    const fs::path FDir = FTemp.Path();
    fs::path FFile;
};

TEST_F(DailyLog, FirstLineOfTheDayCreatesTheFile)
{
    // A folder whose name holds "%s" and "%d": only the file name's "%s" is the date.
    const fs::path logs = FDir / "odd%s%d" / "logs";
    fs::create_directories(logs);
    LogPattern = (logs / "log_%s.log").string();

    // The text brings its own CR LF and the log adds another, which is why an empty line follows
    // in the expected content.
    WriteLog("Tovrin: Start - V.1.1.1\r\n");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(logs)) {
        files.push_back(entry.path());
    }
    // Stops the test here on failure, since files[0] is read next.
    ASSERT_EQ(files.size(), 1u);
    const std::string content = ReadAll(files[0]);
    EXPECT_EQ(Unstamped(content), "<T> - Tovrin: Start - V.1.1.1\r\n\r\n");

    // The name carries the date of the line: dd/mm/yyyy becomes yyyymmdd.
    const std::string expectedName =
        "log_" + content.substr(6, 4) + content.substr(3, 2) + content.substr(0, 2) + ".log";
    // With a stamp of 05/03/2024 the three pieces are "2024", "03" and "05", giving
    // log_20240305.log. Taking the date from the line itself keeps the check independent of the
    // day the test runs.
    EXPECT_EQ(files[0].filename().string(), expectedName);

    WriteLog("next");
    EXPECT_EQ(Unstamped(ReadAll(files[0])), "<T> - Tovrin: Start - V.1.1.1\r\n\r\n<T> - next\r\n");
}

struct TTextCase
{
    // Also becomes part of the test's name, so it must be unique within its list and hold letters,
    // digits or underscores only.
    const char* Name;
    // Appended in order to the same file, one call each; the first call creates it.
    std::vector<std::string> Texts;
    std::string Expected;
};

// GoogleTest finds this overload through the namespace of the type, so it has to stay beside it.
// Without it a failure would show the raw bytes of the case.
void PrintTo(const TTextCase& c, std::ostream* os)
{
    *os << c.Name;
}

class DailyLogTexts : public DailyLog, public testing::WithParamInterface<TTextCase>
{
};

TEST_P(DailyLogTexts, BecomeCrLfLines)
{
    for (const std::string& text : GetParam().Texts) {
        AppendLogLine(FFile.string(), text);
    }
    EXPECT_EQ(Unstamped(ReadAll(FFile)), GetParam().Expected);
}

// LF, CR and CR LF each count as one break, but LF followed by CR counts as two: "c\n\rd" gives c,
// an empty line, then d. In code page 1252 the accented e becomes E9, the euro sign 80, and the
// Greek alpha, which it lacks, a question mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, DailyLogTexts,
    testing::Values(TTextCase{"TrailingBreakLeavesEmptyLine", {"X\r\n", "Y"}, "<T> - X\r\n\r\n<T> - Y\r\n"},
                    TTextCase{"InnerBreakStampsFirstLineOnly", {"a\r\nb"}, "<T> - a\r\nb\r\n"},
                    TTextCase{"EveryKindOfBreak", {"a\nb\rc\n\rd"}, "<T> - a\r\nb\r\nc\r\n\r\nd\r\n"},
                    TTextCase{"EmptyText", {""}, "<T> - \r\n"},
                    // A new file is in the ANSI code page (1252 when the store names none), without a mark.
                    TTextCase{
                        "NewFileInAnsiCodePage", {"Caf\xC3\xA9 \xE2\x82\xAC \xCE\xB1"}, "<T> - Caf\xE9 \x80 ?\r\n"}),
    [](const testing::TestParamInfo<TTextCase>& param) { return std::string(param.param.Name); });

struct TStampCase
{
    const char* Name;
    // Year, month, day, hour, minute, second, millisecond.
    TDateTimeParts At;
    std::string Text;
    std::string FileName;
    std::string Expected;
};

void PrintTo(const TStampCase& c, std::ostream* os)
{
    *os << c.Name;
}

class DailyLogStamps : public DailyLog, public testing::WithParamInterface<TStampCase>
{
};

TEST_P(DailyLogStamps, WriteTheExactBytes)
{
    // Fixing the clock before WriteLog makes both the file name and the stamp known, so the bytes
    // are compared without Unstamped.
    TFakeClock clock(TDateTime::Encode(GetParam().At));
    LogPattern = (FDir / "log_%s.log").string();
    WriteLog(GetParam().Text);
    EXPECT_EQ(ReadAll(FDir / GetParam().FileName), GetParam().Expected);
}

// The midnight cases set the border: 00:00:00.000 leaves the time out, while one millisecond later
// it is printed as 00:00:00. What counts is the full time of day, not the seconds that are shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, DailyLogStamps,
    testing::Values(
        TStampCase{"Morning",
                   {2024, 3, 5, 8, 3, 7, 0},
                   "Tovrin: Start - V.1.1.1\r\n",
                   "log_20240305.log",
                   "05/03/2024 08:03:07 - Tovrin: Start - V.1.1.1\r\n\r\n"},
        // Milliseconds are cut, never rounded up into the next second.
        TStampCase{"LastMillisecondOfTheYear",
                   {2024, 12, 31, 23, 59, 59, 999},
                   "x",
                   "log_20241231.log",
                   "31/12/2024 23:59:59 - x\r\n"},
        TStampCase{
            "ExactlyMidnightLeavesTheTimeOut", {2025, 1, 1, 0, 0, 0, 0}, "x", "log_20250101.log", "01/01/2025 - x\r\n"},
        TStampCase{"OneMillisecondAfterMidnightKeepsIt",
                   {2025, 1, 1, 0, 0, 0, 1},
                   "x",
                   "log_20250101.log",
                   "01/01/2025 00:00:00 - x\r\n"},
        TStampCase{
            "OneSecondAfterMidnight", {2025, 1, 1, 0, 0, 1, 0}, "x", "log_20250101.log", "01/01/2025 00:00:01 - x\r\n"},
        TStampCase{"NoonOfALeapDay",
                   {2024, 2, 29, 12, 0, 0, 0},
                   "a\r\nb",
                   "log_20240229.log",
                   "29/02/2024 12:00:00 - a\r\nb\r\n"}),
    [](const testing::TestParamInfo<TStampCase>& param) { return std::string(param.param.Name); });

TEST_F(DailyLog, MidnightStartsTheNextDaysFile)
{
    TFakeClock clock(TDateTime::Encode(2024, 12, 31, 23, 59, 59, 999));
    LogPattern = (FDir / "log_%s.log").string();
    WriteLog("old day");
    // From 23:59:59.999 this lands on 00:00:00.000 of the next day, so the line goes to a new file
    // and its stamp has no time.
    clock.Advance(std::chrono::milliseconds(1));
    WriteLog("new day");
    clock.Advance(std::chrono::seconds(5));
    WriteLog("later");

    EXPECT_EQ(ReadAll(FDir / "log_20241231.log"), "31/12/2024 23:59:59 - old day\r\n");
    EXPECT_EQ(ReadAll(FDir / "log_20250101.log"), "01/01/2025 - new day\r\n01/01/2025 00:00:05 - later\r\n");
}

struct TExistingCase
{
    const char* Name;
    std::string Before;
    std::string After; // with the new line "<T> - Caf\xC3\xA9" in the file's encoding
};

void PrintTo(const TExistingCase& c, std::ostream* os)
{
    *os << c.Name;
}

class DailyLogExisting : public DailyLog, public testing::WithParamInterface<TExistingCase>
{
};

TEST_P(DailyLogExisting, KeepsEncodingAndMakesEveryLineEndCrLf)
{
    // The existing content decides the encoding: with a UTF-8 mark, even one standing alone, the
    // new text stays UTF-8; without a mark it is written in the ANSI code page.
    WriteFile(FFile, GetParam().Before);
    AppendLogLine(FFile.string(), "Caf\xC3\xA9");
    EXPECT_EQ(Unstamped(ReadAll(FFile)), GetParam().After);
}

// Old breaks are brought to CR LF without losing empty lines: "b\r\rc" becomes b, an empty line
// and c. A last line without a break gets one first, so the new stamp starts on its own line.
INSTANTIATE_TEST_SUITE_P(
    Cases, DailyLogExisting,
    testing::Values(TExistingCase{"AnsiWithCrLf", "old \xE9\r\n", "old \xE9\r\n<T> - Caf\xE9\r\n"},
                    TExistingCase{"Empty", "", "<T> - Caf\xE9\r\n"},
                    TExistingCase{"Utf8Bom", "\xEF\xBB\xBFold \xC3\xA9\r\n",
                                  "\xEF\xBB\xBFold \xC3\xA9\r\n<T> - Caf\xC3\xA9\r\n"},
                    TExistingCase{"Utf8BomOnly", "\xEF\xBB\xBF", "\xEF\xBB\xBF<T> - Caf\xC3\xA9\r\n"},
                    TExistingCase{"LastLineWithoutBreak", "a\r\nb", "a\r\nb\r\n<T> - Caf\xE9\r\n"},
                    TExistingCase{"LoneLineFeeds", "a\nb\n", "a\r\nb\r\n<T> - Caf\xE9\r\n"},
                    // Ends with CR LF but breaks a line inside with LF or CR alone: still saved again as lines.
                    TExistingCase{"ForeignBreakInside", "a\nb\r\rc\r\n", "a\r\nb\r\n\r\nc\r\n<T> - Caf\xE9\r\n"},
                    TExistingCase{"LineFeedThenCarriageReturn", "a\n\r", "a\r\n\r\n<T> - Caf\xE9\r\n"},
                    TExistingCase{"Utf8BomForeignBreaks", "\xEF\xBB\xBF\xC3\xA9\n",
                                  "\xEF\xBB\xBF\xC3\xA9\r\n<T> - Caf\xC3\xA9\r\n"}),
    [](const testing::TestParamInfo<TExistingCase>& param) { return std::string(param.param.Name); });

// Code page 1200 is UTF-16 with the low byte first, 1201 with the high byte first; each is paired
// with its byte order mark.
TEST_F(DailyLog, Utf16FilesStayUtf16)
{
    const struct
    {
        const char* CodePage;
        std::string Bom;
    } cases[] = {{"1200", "\xFF\xFE"}, {"1201", "\xFE\xFF"}};
    for (const auto& c : cases) {
        // The second file breaks its line with LF alone, so it goes the way of a full save.
        for (const std::string& old : {std::string("old \xC3\xA9\r\n"), std::string("old \xC3\xA9\n")}) {
            WriteFile(FFile, c.Bom + Utf8ToCodePage(old, c.CodePage));
            AppendLogLine(FFile.string(), "Caf\xC3\xA9 \xE2\x82\xAC");

            const std::string content = ReadAll(FFile);
            // The same for both old files, as the one ending in LF alone must come out with CR LF.
            const std::string oldPart = c.Bom + Utf8ToCodePage("old \xC3\xA9\r\n", c.CodePage);
            // Must hold before going on: substr below throws when the content is shorter than the
            // old part.
            ASSERT_EQ(content.substr(0, oldPart.size()), oldPart) << c.CodePage;
            // The new line, decoded: the stamp is the only variable part.
            const std::string newPart = content.substr(oldPart.size());
            std::string stampText;
            // Walks the line in two-byte units and keeps the low byte while the high byte is zero.
            // With the mark FF FE the high byte is the second of the pair, so "0" is 30 00; with
            // FE FF it is the first.
            for (std::size_t i = 0; i + 1 < newPart.size() && newPart[i + (c.Bom[0] == '\xFF' ? 1 : 0)] == '\0';
                 i += 2) {
                stampText += newPart[i + (c.Bom[0] == '\xFF' ? 0 : 1)];
                // The first " - " ends the stamp, as neither the date nor the time contains one.
                if (stampText.size() >= 3 && stampText.compare(stampText.size() - 3, 3, " - ") == 0) {
                    break;
                }
            }
            EXPECT_EQ(Unstamped(stampText), "<T> - ") << c.CodePage;
            // Encodes the stamp just read together with the expected text, so the complete new
            // line is compared, its CR LF included.
            EXPECT_EQ(newPart, Utf8ToCodePage(stampText + "Caf\xC3\xA9 \xE2\x82\xAC\r\n", c.CodePage)) << c.CodePage;
        }
    }
}

TEST_F(DailyLog, NoticesChangesMadeByOthersBetweenLines)
{
    AppendLogLine(FFile.string(), "one");
    // Ends in LF alone, so the next append has to look at the file as it is now and not rely on
    // what it left there.
    std::ofstream(FFile, std::ios::binary | std::ios::app) << "edited\n";
    AppendLogLine(FFile.string(), "two");
    EXPECT_EQ(Unstamped(ReadAll(FFile)), "<T> - one\r\nedited\r\n<T> - two\r\n");

    // Replaced by a file in another encoding.
    WriteFile(FFile, "\xEF\xBB\xBF\xC3\xA9\r\n");
    // The same character would be the single byte E9 in the earlier file; the mark of the new one
    // makes it stay C3 A9.
    AppendLogLine(FFile.string(), "\xC3\xA9");
    EXPECT_EQ(Unstamped(ReadAll(FFile)), "\xEF\xBB\xBF\xC3\xA9\r\n<T> - \xC3\xA9\r\n");
}

TEST_F(DailyLog, EightThreadsLoseNoLineAndKeepTheirOrder)
{
    // The pattern below reads the thread number as a single digit, so this must not go above 10.
    constexpr int Threads = 8;
    constexpr int Lines = 1000;
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        // The number t is captured by value, since the loop changes it while the threads run.
        writers.emplace_back([this, t] {
            for (int i = 0; i < Lines; ++i) {
                AppendLogLine(FFile.string(), "thread " + std::to_string(t) + " line " + std::to_string(i));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }

    std::ifstream in(FFile, std::ios::binary);
    // getline removes the LF and leaves the CR, so matching it here proves that each line ends in
    // CR LF.
    static const std::regex line(R"(<T> - thread (\d) line (\d+)\r)");
    // The line number expected next from each thread. Threads may interleave freely, but the lines
    // of one thread must count up from 0 without a gap.
    std::vector<int> next(Threads, 0);
    int count = 0;
    for (std::string text; std::getline(in, text); ++count) {
        std::smatch match;
        const std::string plain = Unstamped(text);
        ASSERT_TRUE(std::regex_match(plain, match, line)) << text;
        const int t = std::stoi(match[1]);
        ASSERT_EQ(std::stoi(match[2]), next[t]) << "thread " << t;
        ++next[t];
    }
    // The order check cannot see lines missing at the end of a thread; the total of 8 * 1000 can.
    EXPECT_EQ(count, Threads * Lines);
}

TEST_F(DailyLog, FileErrorsLoseTheLineAndReachNoCaller)
{
    const struct
    {
        const char* Name;
        std::string Pattern;
        std::string Message; // empty: the missing folder's, whose name holds the date
    } cases[] = {
        {"MissingFolder", (FDir / "no-logs" / "log_%s.log").string(), ""},
        {"PatternNotSet", "", "Cannot create file \"\". No such file or directory"},
        {"FolderInTheWay", FDir.string(), "Cannot open file \"" + FDir.string() + "\". Is a directory"},
    };
    // The date in the name depends on the day of the run, so any eight digits are accepted.
    const std::regex missing("Cannot create file \".*/no-logs/log_\\d{8}\\.log\"\\. No such file or directory");
    for (const auto& c : cases) {
        LogPattern = c.Pattern;
        std::optional<std::string> lost;
        EXPECT_NO_THROW(lost = WriteLog("lost")) << c.Name;
        // The text is dereferenced below, so an empty result has to end the test here.
        ASSERT_TRUE(lost) << c.Name;
        if (c.Message.empty()) {
            EXPECT_TRUE(std::regex_match(*lost, missing)) << *lost;
        } else {
            EXPECT_EQ(*lost, c.Message) << c.Name;
        }
    }
    // A missing folder is reported, not created.
    EXPECT_FALSE(fs::exists(FDir / "no-logs"));

    // The append on a given file raises them.
    try {
        // The same folder in the way as above, but here the error comes as an exception with the
        // same text.
        AppendLogLine(FDir.string(), "lost");
        ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + FDir.string() + "\". Is a directory");
    }
}

// A full disk costs the lines that could not be written, never the caller's work; the first line written again
// says how many were lost and why the first was.
TEST_F(DailyLog, LinesLostToAFullDiskAreCountedInTheNextLineWritten)
{
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full to stand for a full disk";
    }
    TFakeClock clock(TDateTime::Encode(2024, 3, 5, 8, 3, 7));
    const fs::path logs = FDir / "logs";
    fs::create_directories(logs);
    LogPattern = (logs / "log_%s.log").string();
    const fs::path file = logs / "log_20240305.log";
    const std::string full = "Cannot write to file \"" + file.string() + "\". No space left on device";

    ASSERT_EQ(WriteLog("before"), std::nullopt);
    // The real log is put aside and a link to /dev/full takes its name. That device can be opened,
    // but each write to it fails with "No space left on device".
    fs::rename(file, logs / "kept");
    fs::create_symlink("/dev/full", file);
    for (const char* text : {"START #1", "Login: OK", "WebSocket Activated"}) {
        EXPECT_EQ(WriteLog(text), full) << text;
    }

    // Space is back.
    fs::remove(file);
    // The remove before this took away the link and not the device, so the earlier log can return
    // under its name.
    fs::rename(logs / "kept", file);
    // The call succeeds and writes two lines: first the report of the three losses, then its own
    // text. The next call adds no report.
    EXPECT_EQ(WriteLog("END #1"), std::nullopt);
    EXPECT_EQ(WriteLog("START #2"), std::nullopt);
    EXPECT_EQ(ReadAll(file), "05/03/2024 08:03:07 - before\r\n"
                             "05/03/2024 08:03:07 - --> ERROR: WriteLog: 3 log lines lost: " +
                                 full +
                                 "\r\n"
                                 "05/03/2024 08:03:07 - END #1\r\n"
                                 "05/03/2024 08:03:07 - START #2\r\n");

    // One lost line is one; the count starts again after each report.
    fs::remove(file);
    fs::create_symlink("/dev/full", file);
    EXPECT_EQ(WriteLog("lost"), full);
    // No log is put back this time, so the next call creates the file and the report becomes its
    // first line.
    fs::remove(file);
    EXPECT_EQ(WriteLog("back"), std::nullopt);
    EXPECT_EQ(ReadAll(file), "05/03/2024 08:03:07 - --> ERROR: WriteLog: 1 log line lost: " + full +
                                 "\r\n"
                                 "05/03/2024 08:03:07 - back\r\n");
}

/// Lets files of this process grow to `limit` bytes for as long as it lives; a write past it fails with EFBIG
/// instead of raising SIGXFSZ.
class TFileSizeLimit
{
public:
    explicit TFileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &FSaved);
        // Must come before the limit is lowered: by default SIGXFSZ ends the process.
        FSavedSignal = std::signal(SIGXFSZ, SIG_IGN);
        // Copied so that the hard limit stays as it was. Only the soft one is lowered, which lets
        // the destructor raise it again without special rights.
        rlimit lowered = FSaved;
        lowered.rlim_cur = limit;
        FApplied = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~TFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &FSaved);
        // Goes last, so that the signal is still ignored while the lowered limit is in force.
        std::signal(SIGXFSZ, FSavedSignal);
    }
    // A copy would restore the limit and the signal a second time, possibly while another object
    // still needs them.
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

    // False when the system refused the limit; a test must check it, or its write would simply
    // succeed.
    bool Applied() const { return FApplied; }

private:
    rlimit FSaved{};
    void (*FSavedSignal)(int) = nullptr;
    bool FApplied = false;
};

// A disk that fills up during a line takes part of it; the file keeps whole lines only.
TEST_F(DailyLog, LineThatDoesNotFitLeavesNoPartInTheFile)
{
    TFakeClock clock(TDateTime::Encode(2024, 3, 5, 8, 3, 7));
    LogPattern = (FDir / "log_%s.log").string();
    const fs::path file = FDir / "log_20240305.log";
    ASSERT_EQ(WriteLog("before"), std::nullopt);
    const std::string before = ReadAll(file);
    {
        // "before" with its stamp and break takes 30 bytes, so the limit is 40. The next stamp
        // alone needs 22, so the write can begin but not finish. The block ends the limit before
        // "after" is written.
        const TFileSizeLimit limit(before.size() + 10);
        ASSERT_TRUE(limit.Applied());
        EXPECT_NE(WriteLog("a line longer than the room left"), std::nullopt);
        // Equal to the old content, so the part that did fit has been taken out again.
        EXPECT_EQ(ReadAll(file), before);
    }
    EXPECT_EQ(WriteLog("after"), std::nullopt);
    EXPECT_EQ(Unstamped(ReadAll(file)), "<T> - before\r\n"
                                        "<T> - --> ERROR: WriteLog: 1 log line lost: Cannot write to file \"" +
                                            file.string() +
                                            "\". File too large\r\n"
                                            "<T> - after\r\n");
}

} // namespace
