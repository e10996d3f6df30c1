/*
 * Checks TAppService against a temporary settings store, a fake clock and real log files in a
 * temporary folder. Most tests follow one path: store settings, construct the service, which finds
 * its log folder from the registered program path, add a job, call the timer's handler directly,
 * then compare the new log lines and the timer's interval. Two tests let a real event loop fire
 * the timer instead. LogPattern and the settings store are shared by the whole process, so the
 * fixture resets the pattern after a test. NewLines reads the log folder and remembers how far it
 * got, so it needs a constructed service and is also called just to discard lines that a test does
 * not care about.
 */
#include "service/AppService.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "common/APIRegistry.h"
#include "common/Crypt.h"
#include "common/Parameters.h"
#include "platform/datetime/DateTime.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/restserver/RestServer.h"
#include "platform/serviceapplication/ServiceApplication.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Prefix of the value names under ConfigKey: Component plus a suffix names one setting of this
// job, and the same text is the timer's TagName and stands in the "Next" log lines.
const std::string Component = ComponentWebSocketEventsRefresh;
const std::string Description = "Refresh Web Socket Events";

std::string ReadAll(const fs::path& path)
{
    // A file that does not exist reads as empty text, so a missing log shows up as a failed
    // comparison and not as an exception from this helper.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TDateTime At(int year, int month, int day, int hour, int minute, int second = 0)
{
    return TDateTime::Encode(year, month, day, hour, minute, second);
}

/// The stamp the log gives a line written at `when`; at exactly midnight the date alone.
std::string StampOf(TDateTime when)
{
    return FormatDateTime(when != when.DateOf() ? "%d/%m/%Y %T" : "%d/%m/%Y", when);
}

/// The lines of one run whose next run is on `day` at `time`, with the line "job" that the job logs.
std::vector<std::string> RunLines(const char* day, const char* time, bool jobLogs = true)
{
    // The empty string at the end is the blank line that closes a run in the log; NewLines keeps
    // blank lines, so they have to be expected too.
    std::vector<std::string> lines = {"************** " + Description + " ****************",
                                      "Next \"" + Component + "\" day " + day + " at " + time,
                                      "************ END. \"" + Description + "\" *************", ""};
    if (jobLogs) {
        // Position 1 puts the job's line between the heading and the "Next" line: the next run is
        // worked out after the job has returned.
        lines.insert(lines.begin() + 1, "job");
    }
    return lines;
}

/// The program-wide names of the service, a store of its own, a registered program file in a temp folder, a
/// fake clock and an event loop for the timers.
class AppService : public testing::Test
{
protected:
    // The constructor of TAppService reads these names and the registered path, so they have to be
    // in place before a test builds a service. The path has a blank in it and is therefore stored
    // in quotes. The folder itself is not made here; that is left to the service.
    void SetUp() override
    {
        InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", "");
        FProgramDir = FDir / "my programs" / "bin";
        TAPIRegistry::SetString(ServiceShortName, RegImagePath, "\"" + (FProgramDir / "Tovrin").string() + "\"");
    }
    // LogPattern is a global that the service sets and does not own; left as it is, it would hand
    // this test's path to the next one.
    void TearDown() override
    {
        // A loss a test left untold goes into its own folder, not into the next test's log.
        LogPattern = (FDir / "told_%s.log").string();
        WriteLog("");
        LogPattern.clear();
    }

    /// The log lines written since the last call, across the day files, without their stamps. Every stamped
    /// line must carry `when`.
    std::vector<std::string> NewLines(TDateTime when)
    {
        // The folder is listed anew at each call, since a run past midnight starts another day
        // file. Iterating throws if "logs" does not exist, so a TAppService must have been
        // constructed first.
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(FProgramDir / "logs")) {
            files.push_back(entry.path());
        }
        // A directory is listed in no particular order. The names carry year, month and day in
        // that order, so sorting by name puts the lines of a later day after those of an earlier
        // one.
        std::sort(files.begin(), files.end());
        std::vector<std::string> lines;
        for (const fs::path& file : files) {
            const std::string content = ReadAll(file);
            for (std::size_t at = 0; at < content.size();) {
                // Text after the last line end is kept as a line too, because substr then takes
                // the rest. For "a\r\n\r\n" the ends are found at 1 and 3, which gives the two
                // lines "a" and "".
                const std::size_t end = content.find("\r\n", at);
                lines.push_back(content.substr(at, end - at));
                at = end == std::string::npos ? content.size() : end + 2;
            }
        }
        // FSeen counts lines over the day files together. This holds as long as the files just
        // grow at their end and a new file sorts last; fewer lines than at the last call would put
        // the start beyond the end.
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(FSeen), lines.end());
        FSeen = lines.size();
        // The time is optional because a line written at exactly midnight has the date alone: at
        // 00:00:00 on 6 March the stamp is "06/03/2024". Lines without a stamp, such as the blank
        // ones, do not match and pass through unchanged.
        static const std::regex stamp(R"((\d\d/\d\d/\d{4}(?: \d\d:\d\d:\d\d)?) - (.*))");
        for (std::string& line : fresh) {
            std::smatch match;
            if (std::regex_match(line, match, stamp)) {
                // The match refers into the text of the line, so the stamp has to be compared
                // before the line is overwritten with its second group.
                EXPECT_EQ(match[1].str(), StampOf(when)) << line;
                line = match[2].str();
            }
        }
        return fresh;
    }

    // An empty argument leaves the stored value alone, so a test can supply the two settings one
    // after the other, as ValuesMissingThenAppearing does.
    static void SetSchedule(std::optional<int> st, std::optional<int> rep)
    {
        if (st) {
            TAPIRegistry::SetInteger(ConfigKey, Component + SuffixTimerPeriodicallyStartTime, *st);
        }
        if (rep) {
            TAPIRegistry::SetInteger(ConfigKey, Component + SuffixTimerPeriodicallyRepetitions, *rep);
        }
    }

    // Declared first, so the store and the clock are in place before the other members and go
    // last. A service made in a test body is a local and is gone before any of these members.
    TTempRegistry FStore;
    TFakeClock FClock{At(2024, 3, 5, 8, 3, 0)};
    TEventLoop FLoop;
    TTempFolder FTemp{"tovrin-appservice"};
    // Initialised from FTemp, so it has to be declared after it.
    const fs::path FDir = FTemp.Path();
    fs::path FProgramDir;
    // Number of log lines that NewLines has handed out so far, over the day files together.
    std::size_t FSeen = 0;
};

// One form of the registered program path and the folder that the service must take from it.
struct TImagePathCase
{
    const char* Name;
    std::string ImagePath; // "<dir>" stands for the temp folder
    // With its slash at the end, since "logs/" is appended directly to it.
    std::string Folder;
};

// GoogleTest finds this overload through the namespace of the type and prints the name for a
// failed case; without it the parameter would be shown as raw bytes.
void PrintTo(const TImagePathCase& c, std::ostream* os)
{
    *os << c.Name;
}

// The fixture already derives from testing::Test, so WithParamInterface adds just the parameter. A
// type of its own keeps the parameterised tests apart from the plain ones, which have no parameter
// to read.
class AppServiceImagePath : public AppService, public testing::WithParamInterface<TImagePathCase>
{
};

// The search starts again from the front after a replacement, so the folder's own name must not
// contain "<dir>" or the loop would not end.
std::string Expand(std::string text, const fs::path& dir)
{
    for (std::size_t at = text.find("<dir>"); at != std::string::npos; at = text.find("<dir>")) {
        text.replace(at, 5, dir.string());
    }
    return text;
}

TEST_P(AppServiceImagePath, GivesTheProgramFolderAndItsLogs)
{
    const std::string imagePath = Expand(GetParam().ImagePath, FDir);
    // Replaces the path that SetUp registered; the constructor reads it once, so this has to come
    // before the service is made.
    TAPIRegistry::SetString(ServiceShortName, RegImagePath, imagePath);
    // Seven seconds past the minute, so that the expected stamp also shows the seconds.
    FClock.Set(At(2024, 3, 5, 8, 3, 7));

    TAppService service(nullptr);

    const std::string folder = Expand(GetParam().Folder, FDir);
    EXPECT_EQ(service.pathServei, folder);
    EXPECT_EQ(LogPattern, folder + "logs/log_%s.log");
    // The whole file is compared, which also proves that the constructor writes the start line
    // once, with one blank line after it and "\r\n" as line end.
    EXPECT_EQ(ReadAll(folder + "logs/log_20240305.log"), "05/03/2024 08:03:07 - Tovrin: Start - V.1.1.1\r\n\r\n");
    // Quotes and arguments are dropped for the service's own use only; the registered value must
    // stay as it was, since the system starts the program by it.
    EXPECT_EQ(TAPIRegistry::GetString(ServiceShortName, RegImagePath), imagePath);
    EXPECT_EQ(TAPIRegistry::GetString(ServiceShortName, RegDescription), "Tickets Service - Biostar2 - V.1.1.1");
}

// With "<dir>" as /t, the quoted value "/t/my programs/Tovrin" followed by -debug gives "/t/my
// programs/": the path ends at the closing quote, and the folder at the last slash before it. A
// quote that is not closed is still left out of the folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppServiceImagePath,
    testing::Values(TImagePathCase{"Unquoted", "<dir>/bin/Tovrin", "<dir>/bin/"},
                    TImagePathCase{"QuotedWithBlank", "\"<dir>/my programs/Tovrin\"", "<dir>/my programs/"},
                    // Arguments follow a quoted program path; the folder is still the program's.
                    TImagePathCase{"QuotedWithArgument", "\"<dir>/my programs/Tovrin\" -debug", "<dir>/my programs/"},
                    TImagePathCase{"OnlyLeadingQuote", "\"<dir>/bin/Tovrin", "<dir>/bin/"},
                    // Missing folders above "logs" are made too.
                    TImagePathCase{"DeepFolder", "<dir>/a/b/c/Tovrin", "<dir>/a/b/c/"}),
    [](const testing::TestParamInfo<TImagePathCase>& param) { return std::string(param.param.Name); });

TEST_F(AppService, CreateFailsWithAPlainError)
{
    fs::create_directories(FDir);
    // A plain file where a folder is needed: "file/logs" cannot be created below it, which makes
    // the third case fail after the path itself has been read without trouble.
    std::ofstream(FDir / "file") << "in the way";
    // A missing and an empty path must give the same message. The third message depends on the
    // platform, so only the folder's name is looked for in it.
    const struct
    {
        const char* Name;
        std::optional<std::string> ImagePath;
        std::string Message; // empty: the platform's own text, naming the folder
    } cases[] = {
        {"Missing", std::nullopt, "\"ImagePath\" of Tovrin_Service is missing or empty"},
        {"Empty", "", "\"ImagePath\" of Tovrin_Service is missing or empty"},
        {"LogsFolderBlocked", (FDir / "file" / "Tovrin").string(), ""},
    };
    for (const auto& c : cases) {
        // Each case starts without a pattern, path or description left by the case before. Without
        // the deletion the check of the description at the end would pass on the old value.
        LogPattern.clear();
        TAPIRegistry::DelValue(ServiceShortName, RegImagePath);
        TAPIRegistry::DelValue(ServiceShortName, RegDescription);
        if (c.ImagePath) {
            TAPIRegistry::SetString(ServiceShortName, RegImagePath, *c.ImagePath);
        }
        try {
            TAppService service(nullptr);
            ADD_FAILURE() << c.Name;
        } catch (const std::runtime_error& e) {
            // The handler also catches derived types, such as the filesystem library's own error.
            // Comparing the dynamic type makes sure that the service has turned it into a plain
            // runtime_error.
            EXPECT_EQ(typeid(e), typeid(std::runtime_error)) << c.Name;
            if (c.Message.empty()) {
                EXPECT_NE(std::string(e.what()).find((FDir / "file" / "logs").string()), std::string::npos) << e.what();
            } else {
                EXPECT_EQ(std::string(e.what()), c.Message) << c.Name;
            }
        }
        // Written before the program folder is looked for.
        EXPECT_EQ(TAPIRegistry::GetString(ServiceShortName, RegDescription), "Tickets Service - Biostar2 - V.1.1.1")
            << c.Name;
    }
}

// The function is static and runs without a service object, so nothing but the description is
// touched here; the text stored before must be replaced and not added to.
TEST_F(AppService, AfterInstallMarksTheDescription)
{
    TAPIRegistry::SetString(ServiceShortName, RegDescription, "old");
    TAppService::AfterInstall();
    EXPECT_EQ(TAPIRegistry::GetString(ServiceShortName, RegDescription), "Tovrin - PRE-INSTAL");
}

TEST_F(AppService, AddingUnforcedNeedsTheStartTime)
{
    TAppService service(nullptr);
    // Drops the start line, so that the check at the end sees just what the failed adding wrote.
    NewLines(FClock.Current());
    try {
        service.TimerPeriodically_Afegir(
            Component, [] {}, 3, false);
        ADD_FAILURE() << "added without a start time";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to get data for 'websocket-events-refresh-timer-periodically-start-time'");
    }
    // The timer is in the list before the start time is read, so the failure leaves it there,
    // switched off and without a tick to come. The error goes to the caller and not into the log.
    ASSERT_EQ(service.Timers().size(), 1u);
    EXPECT_FALSE(service.Timers()[0]->Enabled());
    EXPECT_TRUE(NewLines(FClock.Current()).empty());
}

// A forced adding does without the stored start time that the unforced one needs: nothing is
// stored here and the call still succeeds. The delay is given in seconds and kept in milliseconds,
// so 3 becomes 3000.
TEST_F(AppService, AddedTimerWaitsItsInitialDelay)
{
    TAppService service(nullptr);
    service.TimerPeriodically_Afegir(
        Component, [] {}, 3, true);
    ASSERT_EQ(service.Timers().size(), 1u);
    const TTimerAppService& timer = *service.Timers()[0];
    EXPECT_EQ(timer.TagName, Component);
    EXPECT_EQ(timer.Interval(), 3000u);
    EXPECT_TRUE(timer.Enabled());
    // Next minute 0 together with today's day makes the first tick due at whatever time of the day
    // it comes.
    EXPECT_EQ(timer.MinutSeguent, 0);
    EXPECT_EQ(TAPIRegistry::GetInteger(ConfigKey, Component + SuffixTimerPeriodicallyDay), 5);
}

/// One tick at a time of the fake clock, with the lines that it logs.
struct TTick
{
    TDateTime When;
    std::vector<std::string> Lines;
};

// One schedule, the moment its timer is added, and the ticks to send with the lines expected from
// each.
struct TScheduleCase
{
    const char* Name;
    // First run of the day as a minute of the day: 540 is 09:00, 1380 is 23:00.
    std::optional<int> St;
    // Minutes from one run to the next; a value below 1 counts as 1.
    std::optional<int> Rep;
    std::optional<int> Day; // stored before the timer is added
    // Forced, the job runs at its first tick and the adding logs nothing; unforced, the adding
    // logs the stored day with the start minute as the next run.
    bool Force;
    // The service is constructed at this time too, so its start line carries the same stamp and
    // can be dropped with it.
    TDateTime AddedAt;
    std::vector<std::string> AddedLines;
    // Counted down by the job itself: with 2, the first two runs raise and the third goes through.
    int JobFailures; // the first runs of the job that raise
    std::vector<TTick> Ticks;
};

void PrintTo(const TScheduleCase& c, std::ostream* os)
{
    *os << c.Name;
}

class AppServiceSchedule : public AppService, public testing::WithParamInterface<TScheduleCase>
{
};

// The handler is called directly with the clock set by hand, so a case can cover hours or a change
// of day without waiting and without depending on the real timer.
TEST_P(AppServiceSchedule, RunsAndLogsAsScheduled)
{
    const TScheduleCase& c = GetParam();
    SetSchedule(c.St, c.Rep);
    TAPIRegistry::SetString(ConfigKey, Component + SuffixTimerPeriodicallyDescripcio, Description);
    if (c.Day) {
        // Stored before the adding, since the unforced adding keeps a day that is already there.
        TAPIRegistry::SetInteger(ConfigKey, Component + SuffixTimerPeriodicallyDay, *c.Day);
    }
    FClock.Set(c.AddedAt);
    TAppService service(nullptr);
    NewLines(c.AddedAt);

    int failures = c.JobFailures;
    service.TimerPeriodically_Afegir(
        Component,
        [&failures] {
            // Logged before the job may raise, so the line shows that a failed run did reach the
            // job.
            WriteLog("job");
            if (failures > 0) {
                --failures;
                throw std::runtime_error("Invalid Login");
            }
        },
        3, c.Force);
    EXPECT_EQ(NewLines(c.AddedAt), c.AddedLines);

    TTimerAppService& timer = *service.Timers()[0];
    for (const TTick& tick : c.Ticks) {
        FClock.Set(tick.When);
        service.TimerPeriodically_OnTimer(timer);
        EXPECT_EQ(NewLines(tick.When), tick.Lines) << StampOf(tick.When);
        // Holds after a run, a skipped tick and a failed job alike: the timer looks again every
        // minute, and the schedule decides whether that minute has work.
        EXPECT_TRUE(timer.Enabled());
        EXPECT_EQ(timer.Interval(), 60000u);
    }
}

// Start of the line logged by an unforced adding; the cases append the day and the time.
const std::string NextAtStart = "Next \"" + Component + "\" day ";

// Runs lie on a grid from the start minute. With start 0 and repetition 10, 08:03 is minute 483,
// so the next is 490, 08:10. Past the last minute of the day the next run moves to the following
// day, in these rows at the start minute modulo the repetition: 9 % 10 gives 00:09, 1380 % 30
// gives 00:00, 60 % 1500 gives 01:00. A late tick runs the job once and does not make up for the
// steps between. A job that raises logs no "Next" line and stays due.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppServiceSchedule,
    testing::Values(TScheduleCase{"StartMidnightEveryTenFromEightOhThree",
                                  0,
                                  10,
                                  std::nullopt,
                                  true,
                                  At(2024, 3, 5, 8, 3),
                                  {},
                                  0,
                                  {{At(2024, 3, 5, 8, 3, 3), RunLines("05", "08:10")},
                                   {At(2024, 3, 5, 8, 4, 3), {}},
                                   {At(2024, 3, 5, 8, 9, 59), {}},
                                   {At(2024, 3, 5, 8, 10, 2), RunLines("05", "08:20")},
                                   {At(2024, 3, 5, 23, 50, 1), RunLines("06", "00:00")},
                                   {At(2024, 3, 5, 23, 59, 59), {}},
                                   {At(2024, 3, 6, 0, 0, 0), RunLines("06", "00:10")}}},
                    TScheduleCase{"StartNineAroundMidnight",
                                  9,
                                  10,
                                  std::nullopt,
                                  false,
                                  At(2024, 3, 5, 23, 40),
                                  {NextAtStart + "05 at 00:09"},
                                  0,
                                  {{At(2024, 3, 5, 23, 49), RunLines("05", "23:59")},
                                   {At(2024, 3, 5, 23, 50), {}},
                                   {At(2024, 3, 5, 23, 59), RunLines("06", "00:09")},
                                   {At(2024, 3, 6, 0, 0), {}},
                                   {At(2024, 3, 6, 0, 8), {}},
                                   {At(2024, 3, 6, 0, 9), RunLines("06", "00:19")}}},
                    TScheduleCase{"RepetitionAboveADayRunsAtTheStartMinuteOfTheNextDay",
                                  60,
                                  1500,
                                  std::nullopt,
                                  true,
                                  At(2024, 3, 5, 8, 3),
                                  {},
                                  0,
                                  {{At(2024, 3, 5, 8, 3, 3), RunLines("06", "01:00")},
                                   {At(2024, 3, 5, 23, 59), {}},
                                   {At(2024, 3, 6, 0, 59), {}},
                                   {At(2024, 3, 6, 1, 0), RunLines("07", "01:00")}}},
                    TScheduleCase{"LastDayOfTheMonthWaitsForTheFirst",
                                  0,
                                  10,
                                  std::nullopt,
                                  true,
                                  At(2024, 4, 30, 23, 55),
                                  {},
                                  0,
                                  {{At(2024, 4, 30, 23, 55, 3), RunLines("01", "00:00")},
                                   {At(2024, 4, 30, 23, 58), {}},
                                   {At(2024, 5, 1, 0, 0), RunLines("01", "00:10")}}},
                    TScheduleCase{"DayAheadSkipsAtAnyMinute",
                                  0,
                                  10,
                                  20,
                                  false,
                                  At(2024, 3, 19, 10, 0),
                                  {NextAtStart + "20 at 00:00"},
                                  0,
                                  {{At(2024, 3, 19, 10, 0, 3), {}}, {At(2024, 3, 19, 23, 59), {}}}},
                    TScheduleCase{
                        "DayBehindRunsAtOnce",
                        0,
                        10,
                        18,
                        false,
                        At(2024, 3, 19, 10, 0),
                        {NextAtStart + "18 at 00:00"},
                        0,
                        {{At(2024, 3, 19, 10, 0, 3), RunLines("19", "10:10")}, {At(2024, 3, 19, 10, 1, 3), {}}}},
                    // More than a minute before the start minute the next run is the start minute of the same
                    // day; one minute before it counts from the start minute as any later run does.
                    TScheduleCase{"ForcedRunBeforeTheStartMinute",
                                  540,
                                  10,
                                  std::nullopt,
                                  true,
                                  At(2024, 3, 5, 8, 3),
                                  {},
                                  0,
                                  {{At(2024, 3, 5, 8, 3, 3), RunLines("05", "09:00")},
                                   {At(2024, 3, 5, 8, 59), {}},
                                   {At(2024, 3, 5, 9, 0), RunLines("05", "09:10")}}},
                    TScheduleCase{"RunOneMinuteBeforeTheStartMinute",
                                  540,
                                  10,
                                  std::nullopt,
                                  true,
                                  At(2024, 3, 5, 8, 59),
                                  {},
                                  0,
                                  {{At(2024, 3, 5, 8, 59, 3), RunLines("05", "09:10")},
                                   {At(2024, 3, 5, 9, 0, 3), {}},
                                   {At(2024, 3, 5, 9, 10, 3), RunLines("05", "09:20")}}},
                    // After midnight the day starts over from 00:00 until the start minute.
                    TScheduleCase{"LateStartMinuteAfterMidnight",
                                  1380,
                                  30,
                                  std::nullopt,
                                  true,
                                  At(2024, 3, 5, 23, 30),
                                  {},
                                  0,
                                  {{At(2024, 3, 5, 23, 30, 3), RunLines("06", "00:00")},
                                   {At(2024, 3, 6, 0, 0, 1), RunLines("06", "23:00")},
                                   {At(2024, 3, 6, 22, 59), {}}}},
                    TScheduleCase{"RepetitionBelowOneCountsAsOne",
                                  0,
                                  0,
                                  std::nullopt,
                                  true,
                                  At(2024, 3, 5, 8, 4),
                                  {},
                                  0,
                                  {{At(2024, 3, 5, 8, 4, 3), RunLines("05", "08:05")},
                                   {At(2024, 3, 5, 23, 59, 3), RunLines("06", "00:00")}}},
                    TScheduleCase{"JobThatRaisesIsRetriedNextTick",
                                  0,
                                  10,
                                  std::nullopt,
                                  true,
                                  At(2024, 3, 5, 8, 3),
                                  {},
                                  2,
                                  {{At(2024, 3, 5, 8, 3, 3),
                                    {"************** Refresh Web Socket Events ****************", "job",
                                     "Tovrin_Service: \"Refresh Web Socket Events\" ERROR: Invalid Login", ""}},
                                   {At(2024, 3, 5, 8, 4, 3),
                                    {"************** Refresh Web Socket Events ****************", "job",
                                     "Tovrin_Service: \"Refresh Web Socket Events\" ERROR: Invalid Login", ""}},
                                   {At(2024, 3, 5, 8, 5, 3), RunLines("05", "08:10")}}}),
    [](const testing::TestParamInfo<TScheduleCase>& param) { return std::string(param.param.Name); });

// The settings are read before the job is called, the repetition first. With neither stored the
// error names the repetition, and once that is there it names the start time. A tick that is not
// ready leaves the job due, so the first tick with both values runs it.
TEST_F(AppService, ValuesMissingThenAppearing)
{
    TAppService service(nullptr);
    bool ran = false;
    service.TimerPeriodically_Afegir(
        Component, [&ran] { ran = true; }, 3, true);
    TTimerAppService& timer = *service.Timers()[0];
    NewLines(FClock.Current());

    // The settings program never ran: no description either.
    const std::string notReady = "Tovrin_Service: \"\" ERROR: Tovrin_Service: \"\" NOT ready (Failed to get data for "
                                 "'websocket-events-refresh-timer-periodically-repetitions').";
    const std::string hint = "  --> Execute \"Tovrin_Settings\" to finish installation";
    // The hint and a blank line follow the error; no heading is logged, as the tick gives up
    // before the run begins.
    const std::vector<std::string> notReadyLines = {notReady, hint, ""};
    FClock.Set(At(2024, 3, 5, 8, 3, 3));
    service.TimerPeriodically_OnTimer(timer);
    EXPECT_EQ(NewLines(At(2024, 3, 5, 8, 3, 3)), notReadyLines);

    // The repetition alone is not enough.
    SetSchedule(std::nullopt, 10);
    FClock.Set(At(2024, 3, 5, 8, 4, 3));
    service.TimerPeriodically_OnTimer(timer);
    EXPECT_EQ(NewLines(At(2024, 3, 5, 8, 4, 3)),
              (std::vector<std::string>{"Tovrin_Service: \"\" ERROR: Tovrin_Service: \"\" NOT ready (Failed to get "
                                        "data for 'websocket-events-refresh-timer-periodically-start-time').",
                                        hint, ""}));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(timer.Enabled());

    SetSchedule(0, std::nullopt);
    TAPIRegistry::SetString(ConfigKey, Component + SuffixTimerPeriodicallyDescripcio, Description);
    FClock.Set(At(2024, 3, 5, 8, 5, 3));
    service.TimerPeriodically_OnTimer(timer);
    EXPECT_TRUE(ran);
    // Minute 485 with start 0 and repetition 10 gives 490, hence 08:10. This job writes nothing,
    // so its line is left out of the expected ones.
    EXPECT_EQ(NewLines(At(2024, 3, 5, 8, 5, 3)), RunLines("05", "08:10", false));
}

// A full disk must not silence the service: the job runs whatever the log can take, an error line that the log
// cannot take goes to the event log, and the first line written again tells how many were lost.
TEST_F(AppService, LogThatCannotBeWrittenStopsNoRun)
{
    SetSchedule(0, 10);
    TAPIRegistry::SetString(ConfigKey, Component + SuffixTimerPeriodicallyDescripcio, Description);
    // The service has an owner here; JobTimersGoOnWhenTheLogCannotBeWritten checks the same kind
    // of report without one.
    TService owner;
    TAppService service(&owner);
    int runs = 0;
    service.TimerPeriodically_Afegir(
        Component,
        [&runs] {
            if (++runs == 1) {
                throw std::runtime_error("Invalid Login");
            }
        },
        3, true);
    TTimerAppService& timer = *service.Timers()[0];
    NewLines(FClock.Current());

    // The day's log cannot be written while a folder stands in its place.
    const fs::path log = FProgramDir / "logs" / "log_20240305.log";
    // The log is set aside under another name and not deleted, because NewLines counts on its
    // earlier lines still being there afterwards.
    const fs::path blocker = FProgramDir / "logs" / "log_20240305.log.blocked";
    fs::rename(log, blocker);
    fs::create_directory(log);
    FClock.Set(At(2024, 3, 5, 8, 3, 3));
    // Error output is captured around this one tick, as the event log line ends up there. The
    // capture has to be taken back before the checks, so that their own messages are not
    // swallowed.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(service.TimerPeriodically_OnTimer(timer));
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(runs, 1);
    EXPECT_NE(reported.find("Tovrin_Service: \"" + Description +
                            "\" ERROR: Invalid Login (not in the daily log: Cannot open file \"" + log.string() +
                            "\". Is a directory)\n"),
              std::string::npos)
        << reported;
    EXPECT_TRUE(timer.Enabled());

    fs::remove(log);
    // The old file has to be back before the next writing. A new file would hold fewer lines than
    // FSeen has counted.
    fs::rename(blocker, log);
    FClock.Set(At(2024, 3, 5, 8, 4, 3));
    // The failed first run did not move the schedule, so the job is due again one minute later and
    // this time returns normally.
    service.TimerPeriodically_OnTimer(timer);
    EXPECT_EQ(runs, 2);
    std::vector<std::string> lines = RunLines("05", "08:10", false);
    // The notice stands ahead of the run's heading, because it goes out with the first line that
    // can be written again.
    lines.insert(lines.begin(),
                 "--> ERROR: WriteLog: 2 log lines lost: Cannot open file \"" + log.string() + "\". Is a directory");
    EXPECT_EQ(NewLines(At(2024, 3, 5, 8, 4, 3)), lines);
    EXPECT_TRUE(timer.Enabled());
}

TEST_F(AppService, DescriptionOfAnotherTypeReadsAsEmpty)
{
    SetSchedule(0, 10);
    // A number under a name that is read as text. The heading then has its two blanks with nothing
    // between them, and the error and end lines show empty quotes.
    TAPIRegistry::SetInteger(ConfigKey, Component + SuffixTimerPeriodicallyDescripcio, 7);
    TAppService service(nullptr);
    int runs = 0;
    service.TimerPeriodically_Afegir(
        Component,
        [&runs] {
            if (++runs == 1) {
                throw std::runtime_error("Invalid Login");
            }
        },
        3, true);
    TTimerAppService& timer = *service.Timers()[0];
    NewLines(FClock.Current());

    // The error path names the description too, so it must not fail on it either.
    FClock.Set(At(2024, 3, 5, 8, 3, 3));
    // The first run raises, so this tick takes the error path with the unreadable description; the
    // second tick takes the path of a finished run.
    EXPECT_NO_THROW(service.TimerPeriodically_OnTimer(timer));
    EXPECT_EQ(NewLines(At(2024, 3, 5, 8, 3, 3)),
              (std::vector<std::string>{"**************  ****************", "Tovrin_Service: \"\" ERROR: Invalid Login",
                                        ""}));
    FClock.Set(At(2024, 3, 5, 8, 4, 3));
    EXPECT_NO_THROW(service.TimerPeriodically_OnTimer(timer));
    EXPECT_EQ(
        NewLines(At(2024, 3, 5, 8, 4, 3)),
        (std::vector<std::string>{"**************  ****************", "Next \"" + Component + "\" day 05 at 08:10",
                                  "************ END. \"\" *************", ""}));
    EXPECT_TRUE(timer.Enabled());
}

TEST_F(AppService, TimerTicksOnItsThreadsLoop)
{
    SetSchedule(0, 10);
    TAPIRegistry::SetString(ConfigKey, Component + SuffixTimerPeriodicallyDescripcio, Description);
    TAppService service(nullptr);
    NewLines(FClock.Current());
    int runs = 0;
    service.TimerPeriodically_Afegir(
        Component,
        [this, &runs] {
            WriteLog("job");
            ++runs;
            // Quitting from inside the job ends the loop after the first tick, so Run returns and
            // the checks can follow.
            FLoop.Quit();
        },
        3, true);
    // Shorter than the service's 3 s, so that the test does not wait for it.
    TTimerAppService& timer = *service.Timers()[0];
    timer.SetInterval(10);

    // Ends the loop after 10 seconds if the job's timer does not fire. The test then fails on the
    // number of runs and does not hang.
    TTimer deadline;
    deadline.SetInterval(10000);
    deadline.SetOnTimer([this] { FLoop.Quit(); });
    FLoop.Run();

    EXPECT_EQ(runs, 1);
    // The fake clock stands still while the loop runs, so the lines carry 08:03:00 although real
    // time has passed.
    EXPECT_EQ(NewLines(FClock.Current()), RunLines("05", "08:10"));
    EXPECT_TRUE(timer.Enabled());
    // The handler replaces the 10 ms set above with its usual minute, which also keeps a second
    // run from coming while the loop ends.
    EXPECT_EQ(timer.Interval(), 60000u);
}

// Name prefix for the settings of the repeated and the XData jobs, kept apart from Component so
// that one service can hold both without mixing their values.
const std::string Job = "reports";
const std::string JobDescription = "Daily Reports";

// The type matters as much as the name: a text stored where a number is expected, or the reverse,
// reads as if there were no usable value.
void StoreText(const std::string& suffix, const std::string& value)
{
    TAPIRegistry::SetString(ConfigKey, Job + suffix, value);
}

void StoreInteger(const std::string& suffix, std::int32_t value)
{
    TAPIRegistry::SetInteger(ConfigKey, Job + suffix, value);
}

/// Points the log somewhere it cannot be written, for as long as it lives.
class TUnwritableLog
{
public:
    // Needs an existing folder. A plain file is put where the pattern expects a folder, so opening
    // a log below it fails. The old pattern is saved before it is replaced.
    explicit TUnwritableLog(const fs::path& dir) : FSaved(LogPattern)
    {
        std::ofstream(dir / "file") << "in the way";
        LogPattern = (dir / "file" / "log_%s.log").string();
    }
    // Declared after the service in a test, it is destroyed first, so the service has its pattern
    // back before it goes away.
    ~TUnwritableLog() { LogPattern = FSaved; }
    // Not copyable, since a second object would put the saved pattern back a second time, possibly
    // over a newer one.
    TUnwritableLog(const TUnwritableLog&) = delete;
    TUnwritableLog& operator=(const TUnwritableLog&) = delete;

private:
    std::string FSaved;
};

/// Stores the job's server address at a port that another server holds, so that every start there fails.
struct TTakenAddress
{
    TTakenAddress()
    {
        // Port 0 lets the system pick a free port, so tests do not collide on a fixed one. The
        // number is known once the server has started, hence the order of the next lines.
        Holder.SetBaseUrl("http://127.0.0.1:0/");
        Holder.Start();
        Port = std::to_string(Holder.Port());
        StoreText(SuffixXDataIp, "127.0.0.1");
        StoreText(SuffixXDataPort, Port);
        StoreText(SuffixXDataDescripcio, JobDescription);
    }

    // Holds the port for as long as the object lives, so it has to outlive the ticks that are
    // meant to fail.
    TRestServer Holder;
    std::string Port;
};

TEST_F(AppService, XDataJobStartsItsServerAtTheStoredAddress)
{
    TAppService service(nullptr);
    service.XData_Afegir(Job, 5);
    ASSERT_EQ(service.XDataTimers().size(), 1u);
    TXDataAppService& timer = *service.XDataTimers()[0];
    EXPECT_EQ(timer.TagName, Job);
    EXPECT_EQ(timer.Interval(), 5000u);
    EXPECT_TRUE(timer.Enabled());
    // XData jobs have a list of their own, so adding one must not shift the positions in Timers().
    EXPECT_TRUE(service.Timers().empty());
    NewLines(FClock.Current());

    // Nothing stored: no port, so nothing starts and nothing is logged.
    service.XData_OnTimer(timer);
    // An unstored port means that the job is not set up, which is no error. The tick still sets an
    // interval, the default of ten minutes, and so finds settings that are stored later.
    EXPECT_TRUE(NewLines(FClock.Current()).empty());
    EXPECT_FALSE(timer.XData->XDataServer().Active());
    EXPECT_EQ(timer.Interval(), 600000u);
    EXPECT_TRUE(timer.Enabled());

    StoreText(SuffixXDataIp, "127.0.0.1");
    // The system chooses the port, so the address below is built from what the server reports. The
    // stored text stays "0" while the real port is another number, and that must not count as a
    // change at the next check.
    StoreText(SuffixXDataPort, "0");
    StoreText(SuffixXDataUrl, "/tms/xdata");
    StoreText(SuffixXDataDescripcio, JobDescription);
    StoreInteger(SuffixXDataControlIntervalSeg, 30);
    StoreText(SuffixXDataDatabaseType, "MySQL");
    StoreText(SuffixXDataDatabasePort, "3306");
    StoreText(SuffixXDataDatabaseName, "tickets");
    StoreText(SuffixXDataDatabaseUser, "root");
    // Stored in encoded form; the connection must hold the plain text again, which the check below
    // compares.
    StoreText(SuffixXDataDatabasePassword, TCrypt::EncodePWDEx("s3cret", PWDSecurityString(), 0, 5));
    service.XData_OnTimer(timer);
    EXPECT_EQ(NewLines(FClock.Current()), std::vector<std::string>{"Tovrin_Service: \"Daily Reports\" STARTED"});
    EXPECT_EQ(timer.Interval(), 30000u);
    EXPECT_TRUE(timer.Enabled());
    const TDatabaseConnection& connection = timer.XData->UniConnection();
    EXPECT_EQ(connection.ProviderName, "MySQL");
    EXPECT_EQ(connection.Port, 3306);
    EXPECT_EQ(connection.Database, "tickets");
    EXPECT_EQ(connection.Username, "root");
    EXPECT_EQ(connection.Password, "s3cret");

    const std::string url = "http://127.0.0.1:" + std::to_string(timer.XData->XDataServer().Port()) + "/tms/xdata";
    // Sends an Origin header as a browser would for a page from another host, to see that the
    // reply permits such requests.
    const THttpProbeReply reply = HttpProbe("GET", url, {"Origin: http://app.example"});
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");

    // The address is unchanged at the next check: the server goes on as it is.
    service.XData_OnTimer(timer);
    EXPECT_TRUE(NewLines(FClock.Current()).empty());
    // A silent log alone would not show that the server still runs, so it is asked once more at
    // the same address.
    EXPECT_EQ(HttpProbe("GET", url).Status, 200);

    // A changed path restarts it.
    StoreText(SuffixXDataUrl, "/v2");
    service.XData_OnTimer(timer);
    EXPECT_EQ(NewLines(FClock.Current()), std::vector<std::string>{"Tovrin_Service: \"Daily Reports\" STARTED"});
    // The port is read again, because a restart with port 0 may get another number.
    EXPECT_EQ(HttpProbe("GET", "http://127.0.0.1:" + std::to_string(timer.XData->XDataServer().Port()) + "/v2").Status,
              200);
}

// The address stays taken, so the second tick fails for the same reason and must not repeat the
// line; otherwise the log would gain one at every check. The timer stays on, so the start is tried
// again after the interval.
TEST_F(AppService, XDataJobLogsAFailedStartOnce)
{
    // Declared before the service, so the port is still held when the service is destroyed.
    const TTakenAddress address;
    const std::string& taken = address.Port;

    TAppService service(nullptr);
    service.XData_Afegir(Job, 1);
    TXDataAppService& timer = *service.XDataTimers()[0];
    NewLines(FClock.Current());

    service.XData_OnTimer(timer);
    EXPECT_EQ(NewLines(FClock.Current()),
              (std::vector<std::string>{"Tovrin_Service: \"Daily Reports\" ERROR: Cannot listen on 127.0.0.1:" + taken +
                                            ": Address already in use",
                                        ""}));
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 600000u);

    service.XData_OnTimer(timer);
    EXPECT_TRUE(NewLines(FClock.Current()).empty());
    EXPECT_FALSE(timer.XData->XDataServer().Active());
}

TEST_F(AppService, XDataIntervalFallsBackToTenMinutes)
{
    // The timer counts milliseconds in 32 bits, up to 4294967295. 4294967 s is 4294967000 ms and
    // fits; 4294968 s is 4294968000 ms and does not, so it gets the default of 600000 like zero,
    // negative and wrongly typed values.
    const struct
    {
        const char* Name;
        std::optional<std::int32_t> Seconds; // none: stored as a text
        std::uint32_t Interval;
    } cases[] = {
        {"Stored", 45, 45000u},    {"Largest", 4294967, 4294967000u}, {"Zero", 0, 600000u},
        {"Negative", -5, 600000u}, {"Overflowing", 4294968, 600000u}, {"WrongType", std::nullopt, 600000u},
    };
    TAppService service(nullptr);
    service.XData_Afegir(Job, 1);
    TXDataAppService& timer = *service.XDataTimers()[0];
    for (const auto& c : cases) {
        // The same name holds a number in one case and a text in another, so it is cleared first
        // and a case cannot see what the previous one stored.
        TAPIRegistry::DelValue(ConfigKey, Job + SuffixXDataControlIntervalSeg);
        if (c.Seconds) {
            StoreInteger(SuffixXDataControlIntervalSeg, *c.Seconds);
        } else {
            StoreText(SuffixXDataControlIntervalSeg, "45");
        }
        // No port is stored, so the tick starts no server and the interval is the one thing that
        // changes.
        service.XData_OnTimer(timer);
        EXPECT_EQ(timer.Interval(), c.Interval) << c.Name;
        EXPECT_TRUE(timer.Enabled()) << c.Name;
    }
}

TEST_F(AppService, InitialDelaysOfTheJobs)
{
    TAppService service(nullptr);
    service.TimerRepeatedly_Afegir(
        Job, [] {}, 3);
    service.XData_Afegir(Job, 0);
    ASSERT_EQ(service.Timers().size(), 1u);
    const TTimerAppService& repeated = *service.Timers()[0];
    EXPECT_EQ(repeated.TagName, Job);
    EXPECT_EQ(repeated.Interval(), 3000u);
    EXPECT_TRUE(repeated.Enabled());
    // 0 s is at once; an interval of 0 would never tick.
    EXPECT_EQ(service.XDataTimers()[0]->Interval(), 1u);

    // 5 000 000 s does not fit the timer's milliseconds.
    for (const int delay : {-1, 5000000}) {
        // Both kinds of job must refuse the delay with the same words. A negative delay has no
        // meaning, and 5 000 000 s would be 5 000 000 000 ms, above the 4294967295 that 32 bits
        // hold.
        const std::string message = "Invalid initial delay of \"" + Job + "\": " + std::to_string(delay) + " s";
        try {
            service.XData_Afegir(Job, delay);
            ADD_FAILURE() << delay;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        try {
            service.TimerRepeatedly_Afegir(
                Job, [] {}, delay);
            ADD_FAILURE() << delay;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // A refused delay leaves no half-made timer behind: the lists still hold the two jobs added at
    // the start.
    EXPECT_EQ(service.Timers().size(), 1u);
    EXPECT_EQ(service.XDataTimers().size(), 1u);
}

struct TRepeatedCase
{
    const char* Name;
    // Minutes between runs; without a value nothing is stored and the setting is missing.
    std::optional<std::int32_t> Frequency;
    bool JobRaises;
    std::vector<std::string> Lines;
    // Milliseconds expected on the timer after the tick.
    std::uint32_t Interval;
};

void PrintTo(const TRepeatedCase& c, std::ostream* os)
{
    *os << c.Name;
}

class AppServiceRepeated : public AppService, public testing::WithParamInterface<TRepeatedCase>
{
};

const std::string RepeatedStart = "************** Daily Reports ****************";
// The full name of the setting, as the error messages quote it.
const std::string FrequencyName = Job + SuffixTimerRepeatedlyFrequency;

TEST_P(AppServiceRepeated, RunsBetweenItsFramingLines)
{
    const TRepeatedCase& c = GetParam();
    if (c.Frequency) {
        // Stored before the tick and not needed by the adding, which takes just the initial delay.
        StoreInteger(SuffixTimerRepeatedlyFrequency, *c.Frequency);
    }
    StoreText(SuffixTimerRepeatedlyDescripcio, JobDescription);
    TAppService service(nullptr);
    service.TimerRepeatedly_Afegir(
        Job,
        [&c] {
            WriteLog("job");
            if (c.JobRaises) {
                throw std::runtime_error("Report folder missing");
            }
        },
        3);
    TTimerAppService& timer = *service.Timers()[0];
    NewLines(FClock.Current());

    // One direct tick; the interval it leaves behind tells when the job would come again.
    service.TimerRepeatedly_OnTimer(timer);
    EXPECT_EQ(NewLines(FClock.Current()), c.Lines);
    EXPECT_EQ(timer.Interval(), c.Interval);
    EXPECT_TRUE(timer.Enabled());
}

// Minutes times 60000 must fit 32 bits: 71582 gives 4294920000 and fits, 71583 would give
// 4294980000 and does not. A missing frequency stops the run before its heading, while a negative
// or too large one is reported after the job has finished, which is why those rows have the end
// line and the error. A job that raises keeps its normal interval of 5 × 60000 = 300000.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppServiceRepeated,
    testing::Values(
        TRepeatedCase{
            "Runs", 5, false, {RepeatedStart, "job", "*********** END. \"Daily Reports\" **************", ""}, 300000u},
        TRepeatedCase{"JobRaises",
                      5,
                      true,
                      {RepeatedStart, "job", "Tovrin_Service: \"Daily Reports\" ERROR: Report folder missing", ""},
                      300000u},
        TRepeatedCase{"LongestFrequency",
                      71582,
                      false,
                      {RepeatedStart, "job", "*********** END. \"Daily Reports\" **************", ""},
                      4294920000u},
        // Without a frequency the job does not run, and the next try comes after a minute.
        TRepeatedCase{"FrequencyMissing",
                      std::nullopt,
                      false,
                      {"Tovrin_Service: \"Daily Reports\" ERROR: Failed to get data for '" + FrequencyName + "'", ""},
                      60000u},
        // Whatever the frequency, the job runs; 0 then ends the repetition, as a zero interval never ticks.
        TRepeatedCase{"FrequencyZero",
                      0,
                      false,
                      {RepeatedStart, "job", "*********** END. \"Daily Reports\" **************", ""},
                      0u},
        // One that cannot be an interval is read again after a minute.
        TRepeatedCase{
            "FrequencyNegative",
            -3,
            false,
            {RepeatedStart, "job", "*********** END. \"Daily Reports\" **************", "",
             "Tovrin_Service: \"Daily Reports\" ERROR: Invalid frequency for '" + FrequencyName + "': -3 minutes", ""},
            60000u},
        TRepeatedCase{
            "FrequencyOverflowing",
            71583,
            false,
            {RepeatedStart, "job", "*********** END. \"Daily Reports\" **************", "",
             "Tovrin_Service: \"Daily Reports\" ERROR: Invalid frequency for '" + FrequencyName + "': 71583 minutes",
             ""},
            60000u}),
    [](const testing::TestParamInfo<TRepeatedCase>& param) { return std::string(param.param.Name); });

TEST_F(AppService, RepeatedJobReadsItsSettingsAtEveryRun)
{
    StoreInteger(SuffixTimerRepeatedlyFrequency, 2);
    TAppService service(nullptr);
    // The job stores the description itself, so the heading, written before it, finds none and the
    // end line, written after it, finds the new one. This shows that the description is read at
    // both places and not kept from the start.
    service.TimerRepeatedly_Afegir(
        Job, [] { StoreText(SuffixTimerRepeatedlyDescripcio, "Renamed"); }, 3);
    TTimerAppService& timer = *service.Timers()[0];
    NewLines(FClock.Current());

    service.TimerRepeatedly_OnTimer(timer);
    EXPECT_EQ(NewLines(FClock.Current()),
              (std::vector<std::string>{"**************  ****************",
                                        "*********** END. \"Renamed\" **************", ""}));
    EXPECT_EQ(timer.Interval(), 120000u);

    StoreInteger(SuffixTimerRepeatedlyFrequency, 7);
    // Shows that the frequency is taken from the store again and not from the first tick: 7 ×
    // 60000 = 420000.
    service.TimerRepeatedly_OnTimer(timer);
    EXPECT_EQ(timer.Interval(), 420000u);
}

// As the periodic tick: a log that cannot be written sends the error lines to the event log and the jobs go on.
TEST_F(AppService, JobTimersGoOnWhenTheLogCannotBeWritten)
{
    StoreInteger(SuffixTimerRepeatedlyFrequency, 5);
    // A number stored by hand reads as no description.
    StoreInteger(SuffixTimerRepeatedlyDescripcio, 7);
    const TTakenAddress address;
    const std::string& taken = address.Port;
    TAppService service(nullptr);
    // The job cannot prove through the log that it ran, so it sets a flag.
    bool ran = false;
    service.TimerRepeatedly_Afegir(
        Job, [&ran] { ran = true; }, 3);
    service.XData_Afegir(Job, 3);
    TTimerAppService& repeated = *service.Timers()[0];
    TXDataAppService& xdata = *service.XDataTimers()[0];

    // Placed after the adding, so that the start of the service still goes to the normal log and
    // just the two ticks below meet the blocked one.
    const TUnwritableLog unwritable(FDir);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(service.TimerRepeatedly_OnTimer(repeated));
    EXPECT_NO_THROW(service.XData_OnTimer(xdata));
    const std::string reported = testing::internal::GetCapturedStderr();
    // A match at position 0 means that the XData error is the first thing reported, though the
    // repeated job ticked before it: that job's framing lines are dropped without a report, and
    // just error lines go to the event log.
    EXPECT_EQ(reported.rfind("Tovrin_Service: \"Daily Reports\" ERROR: Cannot listen on 127.0.0.1:" + taken +
                                 ": Address already in use (not in the daily log: ",
                             0),
              0u)
        << reported;
    // The lines around the job are lost; the job is not.
    EXPECT_TRUE(ran);
    EXPECT_TRUE(repeated.Enabled());
    EXPECT_EQ(repeated.Interval(), 300000u);
    EXPECT_TRUE(xdata.Enabled());
    EXPECT_EQ(xdata.Interval(), 600000u);
}

// A store that fails for one tick costs that tick only: each kind of tick logs the store's reason and comes
// again a minute later, when it does its work.
TEST_F(AppService, TicksGoOnAMinuteAfterTheStoreFailedToOpen)
{
    // The settings are valid from the start, so what fails below is the opening of the store and
    // not a missing value.
    SetSchedule(0, 10);
    StoreInteger(SuffixTimerRepeatedlyFrequency, 5);
    TAppService service(nullptr);
    int periodicRuns = 0;
    int repeatedRuns = 0;
    service.TimerPeriodically_Afegir(
        Component, [&periodicRuns] { ++periodicRuns; }, 3, true);
    service.TimerRepeatedly_Afegir(
        Job, [&repeatedRuns] { ++repeatedRuns; }, 3);
    service.XData_Afegir(Job, 3);
    TTimerAppService& periodic = *service.Timers()[0];
    TTimerAppService& repeated = *service.Timers()[1];
    TXDataAppService& xdata = *service.XDataTimers()[0];
    NewLines(FClock.Current());
    FClock.Set(At(2024, 3, 5, 8, 3, 3));

    // The two timer types and their handlers differ, so functions hide them and one loop can check
    // the three kinds alike.
    const struct
    {
        const char* Name;
        std::function<void()> Tick;
        std::function<std::uint32_t()> Interval;
        std::function<bool()> Enabled;
        std::function<int()> Runs;
        std::uint32_t IntervalAfter; // once the store opens again
    } ticks[] = {
        {"Periodic", [&] { service.TimerPeriodically_OnTimer(periodic); }, [&] { return periodic.Interval(); },
         [&] { return periodic.Enabled(); }, [&] { return periodicRuns; }, 60000u},
        {"Repeated", [&] { service.TimerRepeatedly_OnTimer(repeated); }, [&] { return repeated.Interval(); },
         [&] { return repeated.Enabled(); }, [&] { return repeatedRuns; }, 300000u},
        {"XData", [&] { service.XData_OnTimer(xdata); }, [&] { return xdata.Interval(); },
         [&] { return xdata.Enabled(); }, [] { return 0; }, 600000u},
    };
    // A store below a plain file can be neither opened nor made.
    std::ofstream(FDir / "file") << "in the way";
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
    // The variable has to be set at this point, as a string cannot be built from a null pointer.
    const std::string store = std::getenv("TOVRIN_REGISTRY");
    const std::string unreadable = (FDir / "file" / "registry.db").string();
    for (const auto& tick : ticks) {
        ::setenv("TOVRIN_REGISTRY", unreadable.c_str(), 1);
        // The variable is set back right after the tick and before any check, so that the rest of
        // the test works on the fixture's store again.
        EXPECT_NO_THROW(tick.Tick()) << tick.Name;
        ::setenv("TOVRIN_REGISTRY", store.c_str(), 1);
        // The quotes are empty because the description comes from the same store that could not be
        // opened.
        EXPECT_EQ(NewLines(FClock.Current()),
                  (std::vector<std::string>{"Tovrin_Service: \"\" ERROR: Cannot open the settings store '" +
                                                unreadable + "': Not a directory",
                                            ""}))
            << tick.Name;
        EXPECT_TRUE(tick.Enabled()) << tick.Name;
        // A minute for all three kinds, also for the XData job, whose normal check comes after
        // ten.
        EXPECT_EQ(tick.Interval(), 60000u) << tick.Name;
        EXPECT_EQ(tick.Runs(), 0) << tick.Name;

        tick.Tick();
        // The XData row has no run counter and returns 0. Name is a C string, so the std::string
        // on the other side makes this a comparison of the text and not of pointers.
        EXPECT_EQ(tick.Runs(), tick.Name == std::string("XData") ? 0 : 1) << tick.Name;
        EXPECT_EQ(tick.Interval(), tick.IntervalAfter) << tick.Name;
        EXPECT_TRUE(tick.Enabled()) << tick.Name;
        // Takes away the lines of the successful tick, so that the next kind starts with just its
        // own.
        NewLines(FClock.Current());
    }
}

TEST_F(AppService, RepeatedJobTicksOnItsThreadsLoop)
{
    StoreInteger(SuffixTimerRepeatedlyFrequency, 1);
    TAppService service(nullptr);
    int runs = 0;
    service.TimerRepeatedly_Afegir(
        Job,
        [this, &runs] {
            ++runs;
            FLoop.Quit();
        },
        0);
    TTimer deadline;
    deadline.SetInterval(10000);
    deadline.SetOnTimer([this] { FLoop.Quit(); });
    FLoop.Run();

    EXPECT_EQ(runs, 1);
    EXPECT_EQ(service.Timers()[0]->Interval(), 60000u);
}

TEST_F(AppService, BasicAuthenticatorReadsTheStoredCredentials)
{
    // Filled beforehand to show that settings that are not stored overwrite the caller's strings
    // with empty text and do not leave old contents in them.
    std::string url = "x";
    std::string user = "x";
    std::string password = "x";
    TAppService::API_BasicAuthenticator(Job, url, user, password);
    EXPECT_EQ(url, "");
    EXPECT_EQ(user, "");
    EXPECT_EQ(password, "");

    StoreText(SuffixApiUrl, "https://api.example/v1/");
    StoreText(SuffixApiBasicAuthUsername, "ticket-user");
    // The password is encoded in the store, with a blank in it, and must come back decoded and
    // complete; address and user name are stored as plain text.
    StoreText(SuffixApiBasicAuthPassword, TCrypt::EncodePWDEx("pa55 word", PWDSecurityString(), 0, 5));
    // Another component's values are not this one's.
    TAPIRegistry::SetString(ConfigKey, "other" + std::string(SuffixApiUrl), "https://other.example/");
    TAppService::API_BasicAuthenticator(Job, url, user, password);
    EXPECT_EQ(url, "https://api.example/v1/");
    EXPECT_EQ(user, "ticket-user");
    EXPECT_EQ(password, "pa55 word");
}

} // namespace
