#include "settings/AppConfig.h"

#include <QComboBox>
#include <QClipboard>
#include <QDir>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/APIRegistry.h"
#include "common/Parameters.h"
#include "platform/localaddress/LocalAddress.h"
#include "tests/support/gui/Screens.h"
#include "tests/support/gui/SettingsFixture.h"

namespace {

const std::string Job = "job";

class RowsTest : public TSettingsFixture
{
protected:
    // The base fixture is complete before the frame is built, so the test store is already in
    // place. The frame is shown because isVisible stays false for a child of a hidden window, and
    // Rows goes by isVisible.
    RowsTest() : FFrame(std::make_unique<TFAppConfig>())
    {
        FFrame->resize(485, 620);
        FFrame->show();
    }

    // Finds the first control of this type and object name at any depth in the frame. A missing
    // one is recorded as a failure and returned as null, and the test goes on.
    template <class T> T* Field(const std::string& name)
    {
        auto* field = FFrame->findChild<T*>(QString::fromStdString(name));
        EXPECT_TRUE(field) << name;
        return field;
    }

    /// The row panels in the order they stand in the list.
    std::vector<QFrame*> Rows()
    {
        std::vector<QFrame*> rows;
        // Direct children only, because QLabel is itself a QFrame and a full search would return
        // the labels inside the panels too.
        for (QFrame* panel : FFrame->LB_components->widget()->findChildren<QFrame*>(Qt::FindDirectChildrenOnly))
            if (panel->isVisible())
                rows.push_back(panel);
        // The order of the children need not be the order in the list, as when a panel is added
        // later than it was made.
        std::sort(rows.begin(), rows.end(), [](QFrame* a, QFrame* b) { return a->y() < b->y(); });
        return rows;
    }

    std::unique_ptr<TFAppConfig> FFrame;
};

TEST_F(RowsTest, TimeFieldsShowStoredValuesAndWriteMissingOnes)
{
    using TStore = std::function<void(const std::string&)>;
    // A stored value counts only if it is an integer from 0 to 1439, a minute of the day;
    // otherwise the default is shown and written over it. The minimum of one minute raises a
    // default of 0:00 to 0:01 but leaves a stored 0 alone.
    const struct
    {
        const char* Name;
        TStore Store; // of the repetition value
        int DefaultHour, DefaultMinute;
        QTime Shown;
        // Minutes since midnight expected in the store afterwards: 2:05 gives 2 * 60 + 5 = 125.
        int Stored;
    } cases[] = {
        {"missing", [](const std::string&) {}, 0, 10, QTime(0, 10), 10},
        {"stored", [](const std::string& n) { TAPIRegistry::SetInteger(ConfigKey, n, 90); }, 0, 10, QTime(1, 30), 90},
        {"last minute of the day", [](const std::string& n) { TAPIRegistry::SetInteger(ConfigKey, n, 1439); }, 0, 10,
         QTime(23, 59), 1439},
        {"1440 is no time of day", [](const std::string& n) { TAPIRegistry::SetInteger(ConfigKey, n, 1440); }, 0, 10,
         QTime(0, 10), 10},
        {"negative", [](const std::string& n) { TAPIRegistry::SetInteger(ConfigKey, n, -1); }, 0, 10, QTime(0, 10), 10},
        {"a text", [](const std::string& n) { TAPIRegistry::SetString(ConfigKey, n, "5"); }, 0, 10, QTime(0, 10), 10},
        {"below the minimum is shown as stored",
         [](const std::string& n) { TAPIRegistry::SetInteger(ConfigKey, n, 0); }, 0, 10, QTime(0, 0), 0},
        {"a default below the minimum", [](const std::string&) {}, 0, 0, QTime(0, 1), 1},
        {"a default of hours", [](const std::string&) {}, 2, 5, QTime(2, 5), 125},
    };
    const std::string start = Job + SuffixTimerPeriodicallyStartTime;
    const std::string repetitions = Job + SuffixTimerPeriodicallyRepetitions;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempRegistry store;
        c.Store(repetitions);
        TFAppConfig frame;
        frame.TimerPeriodically_Afegir(Job, "Some job", c.DefaultHour, c.DefaultMinute);
        auto* edit = frame.findChild<QTimeEdit*>(QString::fromStdString(repetitions));
        ASSERT_TRUE(edit);
        EXPECT_EQ(c.Shown, edit->time());
        EXPECT_EQ("HH:mm", edit->displayFormat());
        EXPECT_EQ(c.Stored, StoredInteger(repetitions));
        // The start time's default is the 00:00 a new edit already shows: written all the same.
        EXPECT_EQ(0, StoredInteger(start));
        EXPECT_EQ("Some job", StoredString(Job + SuffixTimerPeriodicallyDescripcio));
    }
}

TEST_F(RowsTest, ChangedTimesAreStoredAndKeptAtTheirMinimum)
{
    FFrame->TimerPeriodically_Afegir(Job, "Some job", 0, 10);
    FFrame->TimerRepeatedly_Afegir("other", "Other job", 1, 0);
    // The cases run in order on the same controls. Repetitions and frequency rise to 0:01 when set
    // to 0:00, while the start time may be midnight. Seconds stay in the control but not in the
    // store: 23:59:40 is stored as 23 * 60 + 59 = 1439. That case also moves the start time off
    // 0:00, so the next one is a real change.
    const struct
    {
        std::string Name;
        QTime Set;
        QTime Shown;
        int Stored;
    } cases[] = {
        {Job + SuffixTimerPeriodicallyRepetitions, QTime(0, 0), QTime(0, 1), 1},
        {Job + SuffixTimerPeriodicallyRepetitions, QTime(1, 30), QTime(1, 30), 90},
        {Job + SuffixTimerPeriodicallyStartTime, QTime(23, 59, 40), QTime(23, 59, 40), 1439},
        {Job + SuffixTimerPeriodicallyStartTime, QTime(0, 0), QTime(0, 0), 0},
        {std::string("other") + SuffixTimerRepeatedlyFrequency, QTime(0, 0), QTime(0, 1), 1},
        {std::string("other") + SuffixTimerRepeatedlyFrequency, QTime(0, 45), QTime(0, 45), 45},
    };
    EXPECT_EQ(60, StoredInteger(std::string("other") + SuffixTimerRepeatedlyFrequency));
    EXPECT_EQ("Other job", StoredString(std::string("other") + SuffixTimerRepeatedlyDescripcio));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name + " " + c.Set.toString().toStdString());
        auto* edit = Field<QTimeEdit>(c.Name);
        ASSERT_TRUE(edit);
        edit->setTime(c.Set);
        EXPECT_EQ(c.Shown, edit->time());
        EXPECT_EQ(c.Stored, StoredInteger(c.Name));
    }
}

TEST_F(RowsTest, TheStartTimeTypedDownToMidnightStoresZero)
{
    using TKeys = std::function<void(QTimeEdit*)>;
    const auto section = [](QDateTimeEdit::Section which) {
        return [which](QTimeEdit* e) { e->setSelectedSection(which); };
    };
    const auto typed = [](const char* text) { return [text](QTimeEdit* e) { QTest::keyClicks(e, text); }; };
    const auto key = [](Qt::Key which, int times) {
        return [which, times](QTimeEdit* e) {
            for (int i = 0; i < times; ++i)
                QTest::keyClick(e, which);
        };
    };
    const auto hours = section(QDateTimeEdit::HourSection);
    const auto minutes = section(QDateTimeEdit::MinuteSection);
    // Each ends the way a user leaves the edit.
    const auto enter = key(Qt::Key_Return, 1);
    const TKeys focusOut = [](QTimeEdit* e) {
        QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(e, &leave);
    };
    const struct
    {
        const char* Name;
        int Stored;
        std::vector<TKeys> Keys;
    } cases[] = {
        {"both sections typed", 1439, {hours, typed("00"), minutes, typed("00"), enter}},
        {"minutes typed as one digit", 61, {hours, typed("00"), minutes, typed("0"), enter}},
        {"minutes typed as one digit, then left", 61, {hours, typed("0"), minutes, typed("0"), focusOut}},
        {"hours stepped down, minutes typed as one digit",
         61,
         {hours, key(Qt::Key_Down, 1), minutes, typed("0"), enter}},
        {"typed through", 421, {hours, typed("0000")}},
        {"typed with the colon", 421, {hours, typed("00:00")}},
        {"minutes stepped down", 3, {minutes, key(Qt::Key_Down, 3), enter}},
        {"minutes stepped down further than midnight", 2, {minutes, key(Qt::Key_Down, 5), focusOut}},
    };
    const std::string start = Job + SuffixTimerPeriodicallyStartTime;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TAPIRegistry::SetInteger(ConfigKey, start, c.Stored);
        TFAppConfig frame;
        frame.TimerPeriodically_Afegir(Job, "Some job", 0, 10);
        auto* edit = frame.findChild<QTimeEdit*>(QString::fromStdString(start));
        ASSERT_TRUE(edit);
        for (const TKeys& press : c.Keys)
            press(edit);
        EXPECT_EQ("00:00", edit->text());
        EXPECT_EQ(QTime(0, 0), edit->time());
        EXPECT_EQ(0, StoredInteger(start));
    }
}

TEST_F(RowsTest, RowsStackInTheOrderBuiltUnderTheirTitles)
{
    FFrame->TimerPeriodically_Afegir(Job, "Refresh the stream", 0, 10);
    FFrame->API_Field("single", "One value", "x");
    // Created third but added last, so the order in the list can be told from the order of
    // creation.
    QFrame* own = FFrame->API_Panel("Filled by the caller", 40.0F);
    FFrame->API_FieldNumeric("number", "A number", "", 0);
    EXPECT_FALSE(own->isVisible()) << "not in the list until the caller adds it";
    FFrame->AddRow(own);

    const std::vector<QFrame*> rows = Rows();
    ASSERT_EQ(4U, rows.size());
    const int heights[] = {76, 55, 55, 40};
    const char* titles[] = {"REFRESH THE STREAM", "ONE VALUE", "A NUMBER", "FILLED BY THE CALLER"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(heights[i], rows[i]->height());
        auto* title = rows[i]->findChild<QLabel*>("title");
        ASSERT_TRUE(title);
        EXPECT_EQ(titles[i], title->text());
        EXPECT_TRUE(title->font().bold());
        EXPECT_EQ(QColor(0, 0x80, 0), title->palette().color(QPalette::WindowText));
    }
    ASSERT_EQ(4U, FFrame->panelSettings().size());

    FFrame->Tancar(FFrame.get());
    // A QPointer turns null when its object is destroyed. No events are processed in between, so
    // the panels must be gone when Tancar returns.
    for (const QPointer<QFrame>& panel : FFrame->panelSettings())
        EXPECT_TRUE(panel.isNull());
    EXPECT_EQ(nullptr, FFrame->gAPI());
}

TEST_F(RowsTest, TextFieldsWriteTheirDefaultsAndEveryChange)
{
    // Of these two, one is kept and the other replaced: building the row leaves a stored address
    // alone but writes the url again, so /old/ becomes /kept/.
    StoreString("kept-xdata-ip", "10.0.0.9");
    StoreString("kept-xdata-url", "/old/");
    FFrame->XData_Afegir("local", "Local server", "/local/", 30, true);
    FFrame->XData_Afegir("kept", "Kept server", "/kept/", 45, false);
    FFrame->XData_Afegir("db", "Database server", "/db/", "mysql", "tickets", "3306", 60);

    const std::vector<std::string> local = LocalIPv4Addresses();
    const struct
    {
        std::string Name;
        // Without a value here, nothing may be stored under the name at all, which differs from a
        // stored empty text. The database password is such a case.
        std::optional<std::string> Stored;
    } values[] = {
        {"local-xdata-ip", "127.0.0.1"},
        {"local-xdata-port", "8989"},
        {"local-xdata-url", "/local/"},
        {"local-xdata-descripcio", "Local server"},
        {"kept-xdata-ip", "10.0.0.9"},
        {"kept-xdata-port", "2001"},
        {"kept-xdata-url", "/kept/"},
        {"db-xdata-ip", local.empty() ? "127.0.0.1" : local.front()},
        {"db-xdata-port", "2001"},
        {"db-xdata-database-user", "root"},
        {"db-xdata-database-password", std::nullopt},
        {"db-xdata-database-type", "mysql"},
        {"db-xdata-database-name", "tickets"},
        {"db-xdata-database-port", "3306"},
    };
    for (const auto& v : values)
        EXPECT_EQ(v.Stored, StoredString(v.Name)) << v.Name;
    EXPECT_EQ(30, StoredInteger("local-xdata-control-interval-seg"));
    EXPECT_EQ("10.0.0.9", Field<QLineEdit>("kept-xdata-ip")->text());

    QLineEdit* user = Field<QLineEdit>("db-xdata-database-user");
    user->clear();
    EXPECT_EQ("", StoredString("db-xdata-database-user")) << "an emptied field is stored empty";
    QTest::keyClicks(user, "admin");
    EXPECT_EQ("admin", StoredString("db-xdata-database-user"));
}

TEST_F(RowsTest, PasswordFieldsAreStoredEncodedDifferentlyEachTime)
{
    StorePassword(Job + SuffixApiBasicAuthPassword, "stored secret");
    FFrame->API_BasicAuthenticator(Job, "Basic", "");
    FFrame->API_OAuth2("oauth", "OAuth2", "ignored");
    QLineEdit* password = Field<QLineEdit>(Job + SuffixApiBasicAuthPassword);
    EXPECT_EQ("stored secret", password->text());
    EXPECT_EQ(QLineEdit::Password, password->echoMode());
    EXPECT_FALSE(Stored(std::string("oauth") + SuffixApiOAuth2ClientSecret)) << "an empty default writes nothing";
    EXPECT_EQ("https://", StoredString(std::string("oauth") + SuffixApiUrl));

    password->setText("s3cret");
    const std::optional<std::string> first = StoredString(Job + SuffixApiBasicAuthPassword);
    EXPECT_NE("s3cret", first);
    EXPECT_EQ("s3cret", StoredPassword(Job + SuffixApiBasicAuthPassword));
    // Setting the text already shown signals no change and would store nothing, so the password
    // goes through another value before it is encoded a second time.
    password->setText("s3cre");
    password->setText("s3cret");
    EXPECT_NE(first, StoredString(Job + SuffixApiBasicAuthPassword));
    EXPECT_EQ("s3cret", StoredPassword(Job + SuffixApiBasicAuthPassword));

    QLineEdit* secret = Field<QLineEdit>(std::string("oauth") + SuffixApiOAuth2ClientSecret);
    QTest::keyClicks(secret, "xyz");
    EXPECT_EQ("xyz", StoredPassword(std::string("oauth") + SuffixApiOAuth2ClientSecret));
}

TEST_F(RowsTest, AnErrorInAHandlerIsShownAndTheStoredValueStays)
{
    FFrame->API_BasicAuthenticator(Job, "Basic", "");
    QLineEdit* password = Field<QLineEdit>(Job + SuffixApiBasicAuthPassword);
    password->setText("ok");
    // The encoded text itself. The encoding differs at each write, so finding it equal afterwards
    // proves that nothing was written, not even the same password.
    const std::optional<std::string> stored = StoredString(Job + SuffixApiBasicAuthPassword);

    password->setText("\u20ac"); // a character the encoding cannot carry
    ASSERT_EQ(1U, FDialogs.Messages.size());
    EXPECT_EQ("The password holds a character that cannot be stored", FDialogs.Messages.front());
    EXPECT_EQ(stored, StoredString(Job + SuffixApiBasicAuthPassword));
    EXPECT_EQ("\u20ac", password->text()) << "the control keeps the new value";
}

TEST_F(RowsTest, DigitOnlyEditsTakeDigitsAndBackspaceHoweverTheTextComes)
{
    FFrame->API_FieldNumeric("free", "No limit", "", 0);
    FFrame->API_FieldNumeric("four", "Four digits", "7", 4);
    const struct
    {
        const char* Name;
        const char* Field;
        std::function<void(QLineEdit*)> Act;
        const char* Text;
    } cases[] = {
        {"letters and signs dropped", "free", [](QLineEdit* e) { QTest::keyClicks(e, "1a2-b 3."); }, "123"},
        {"backspace passes", "free",
         [](QLineEdit* e) {
             QTest::keyClicks(e, "12");
             QTest::keyClick(e, Qt::Key_Backspace);
         },
         "1"},
        {"arrows and Delete pass", "free",
         [](QLineEdit* e) {
             QTest::keyClicks(e, "123");
             QTest::keyClick(e, Qt::Key_Home);
             QTest::keyClick(e, Qt::Key_Delete);
         },
         "23"},
        {"a paste with letters is refused whole", "free",
         [](QLineEdit* e) {
             QTest::keyClicks(e, "1");
             QGuiApplication::clipboard()->setText("2a3");
             e->paste();
         },
         "1"},
        {"a paste of digits goes in", "free",
         [](QLineEdit* e) {
             QGuiApplication::clipboard()->setText("23");
             e->paste();
         },
         "23"},
        {"a key event with several characters", "free",
         [](QLineEdit* e) {
             QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, "4x");
             QCoreApplication::sendEvent(e, &key);
         },
         ""},
        {"input-method text", "free",
         [](QLineEdit* e) {
             QInputMethodEvent input;
             input.setCommitString("5y");
             QCoreApplication::sendEvent(e, &input);
         },
         ""},
        {"text from the program is not filtered", "free", [](QLineEdit* e) { e->setText("x9"); }, "x9"},
        {"length limit", "four", [](QLineEdit* e) { QTest::keyClicks(e, "123456"); }, "7123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* edit = Field<TEditNumeric>(c.Field);
        ASSERT_TRUE(edit);
        if (std::string(c.Field) == "free")
            edit->clear();
        c.Act(edit);
        EXPECT_EQ(c.Text, edit->text().toStdString());
        EXPECT_EQ(c.Text, StoredString(c.Field));
    }
    EXPECT_EQ(32767, Field<TEditNumeric>("free")->maxLength()) << "0 leaves Qt's default";
}

TEST_F(RowsTest, ChoiceListsSelectTheStoredChoiceAndWriteOnlyOnSelection)
{
    // A choice is selected only on an exact match with the stored text; -1 means that nothing is
    // selected. A stored empty text matches the empty piece of a;;b at index 1, and with x;y;x the
    // later x at index 2 wins.
    const struct
    {
        const char* Name;
        const char* Choices;
        std::optional<std::string> Stored;
        QStringList Items;
        int Selected;
    } cases[] = {
        {"stored choice", "Basic;Bearer", "Bearer", {"Basic", "Bearer"}, 1},
        {"compared with case", "Basic;Bearer", "bearer", {"Basic", "Bearer"}, -1},
        {"not among the choices", "Basic;Bearer", std::nullopt, {"Basic", "Bearer"}, -1},
        {"empty pieces are choices", "a;;b", "", {"a", "", "b"}, 1},
        {"the last equal one", "x;y;x", "x", {"x", "y", "x"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempRegistry store;
        if (c.Stored)
            StoreString(Job + SuffixApiType, *c.Stored);
        TFAppConfig frame;
        frame.API_BasicAuthenticator(Job, "Basic", c.Choices);
        auto* combo = frame.findChild<QComboBox*>(QString::fromStdString(Job + SuffixApiType));
        ASSERT_TRUE(combo);
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        EXPECT_EQ(c.Items, items);
        // A QComboBox selects its first item by itself when it is filled, so an expected -1 shows
        // that the row cleared that selection.
        EXPECT_EQ(c.Selected, combo->currentIndex());
        EXPECT_EQ(c.Stored, StoredString(Job + SuffixApiType)) << "nothing written while building";
        // No case starts at index 0, so this is a real change in each of them and signals a
        // selection.
        combo->setCurrentIndex(0);
        EXPECT_EQ(c.Items.front().toStdString(), StoredString(Job + SuffixApiType));
    }
}

TEST_F(RowsTest, BasicAuthenticationRowMakesRoomForTheTypeList)
{
    FFrame->API_BasicAuthenticator("plain", "Plain", "");
    FFrame->API_BasicAuthenticator("typed", "Typed", "One;Two");
    const std::vector<QFrame*> rows = Rows();
    ASSERT_EQ(2U, rows.size());
    // The type list takes 43 more pixels: 116 + 43 = 159. The fields below it move down by as
    // much, the url from 40 to 83 and the sign-in fields from 84 to 127.
    EXPECT_EQ(116, rows[0]->height());
    EXPECT_EQ(159, rows[1]->height());
    EXPECT_EQ(nullptr, FFrame->findChild<QComboBox*>(QString("plain") + SuffixApiType));
    EXPECT_EQ(40, Field<QLineEdit>(std::string("plain") + SuffixApiUrl)->y());
    EXPECT_EQ(84, Field<QLineEdit>(std::string("plain") + SuffixApiBasicAuthUsername)->y());
    EXPECT_EQ(83, Field<QLineEdit>(std::string("typed") + SuffixApiUrl)->y());
    EXPECT_EQ(127, Field<QLineEdit>(std::string("typed") + SuffixApiBasicAuthPassword)->y());
    EXPECT_EQ("https://", StoredString(std::string("typed") + SuffixApiUrl));
}

TEST_F(RowsTest, FieldsWithoutSuffixShareTheComponentsValue)
{
    // The component's name is used alone here, so both rows share one control name and one stored
    // value. The first row stores start, and the second then finds it and leaves its own default
    // unused.
    FFrame->API_Field("shared", "First", "start");
    FFrame->API_Field("shared", "Second", "other default");
    EXPECT_EQ("start", StoredString("shared"));
    const QList<QLineEdit*> edits = FFrame->findChildren<QLineEdit*>("shared");
    ASSERT_EQ(2, edits.size());
    EXPECT_EQ("start", edits[1]->text()) << "the second row shows what the first wrote";
    edits[1]->setText("changed");
    EXPECT_EQ("changed", StoredString("shared"));
}

TEST_F(RowsTest, ChoosersShowTheirDefaultFolderAndStoreWhatIsChosen)
{
    const QString folder = QString::fromStdString(FStore.Folder()) + "/tickets";
    const QString chosen = QString::fromStdString(FStore.Folder()) + "/elsewhere/ticket.txt";
    FFrame->API_OpenDialogField("file", "A file", folder.toStdString(), TOpenDialog_File_or_Directory::OD_File);
    FFrame->API_OpenDialogField("dir", "A folder", folder.toStdString(), TOpenDialog_File_or_Directory::OD_Directory);
    // A stored path is shown even though it does not exist, and the default folder is then not
    // made.
    StoreString("kept", "/nowhere/at/all");
    FFrame->API_OpenDialogField("kept", "Kept", (folder + "/deeper/still").toStdString(),
                                TOpenDialog_File_or_Directory::OD_File);

    EXPECT_TRUE(QDir(folder).exists()) << "the default folder is made";
    EXPECT_FALSE(QDir(folder + "/deeper").exists());
    EXPECT_EQ(folder.toStdString(), StoredString("file"));
    EXPECT_EQ(folder.toStdString(), StoredString("dir"));
    auto* file = Field<QPushButton>("file");
    auto* dir = Field<QPushButton>("dir");
    EXPECT_EQ(folder, file->text());
    EXPECT_EQ("/nowhere/at/all", Field<QPushButton>("kept")->text());

    // The answers are taken in turn, one for each dialog. The empty one stands for a cancelled
    // dialog and leaves the stored path as it was.
    FDialogs.Answers = {chosen, ""};
    QTest::mouseClick(file, Qt::LeftButton);
    EXPECT_EQ(chosen, file->text());
    EXPECT_EQ(chosen.toStdString(), StoredString("file"));
    QTest::mouseClick(file, Qt::LeftButton); // cancelled
    EXPECT_EQ(chosen.toStdString(), StoredString("file"));

    FDialogs.Answers = {QString::fromStdString(FStore.Folder())};
    QTest::mouseClick(dir, Qt::LeftButton);
    EXPECT_EQ(FStore.Folder(), StoredString("dir"));

    using TOpened = std::pair<QString, QString>;
    // A file dialog gets the folder of the current path and its last part as the name, so the
    // default ending in /tickets opens the folder above it with tickets as the name. A directory
    // dialog records its title and its start folder instead. The cancelled dialog is listed too.
    const std::vector<TOpened> opened = {{QString::fromStdString(FStore.Folder()), "tickets"},
                                         {QString::fromStdString(FStore.Folder()) + "/elsewhere", "ticket.txt"},
                                         {"Select Directory", folder}};
    EXPECT_EQ(opened, FDialogs.Opened);
}

TEST_F(RowsTest, EveryRowKindReadsWell)
{
    FFrame->TimerPeriodically_Afegir(ComponentWebSocketEventsRefresh, "Refresh Web Socket Events", 0, 10);
    FFrame->TimerRepeatedly_Afegir("repeat", "Repeated job", 0, 30);
    FFrame->XData_Afegir("server", "REST server", "/tickets/", 30, true);
    FFrame->XData_Afegir("db", "REST server with database", "/db/", "mysql", "tickets", "3306", 60);
    FFrame->API_BasicAuthenticator("basic", "Outside API", "Basic;Bearer");
    FFrame->API_OAuth2("oauth", "OAuth2 API", "");
    FFrame->API_Field("field", "A text", "some text");
    FFrame->API_FieldNumeric("number", "A number", "42", 5);
    FFrame->API_OpenDialogField("folder", "A folder",
                                FStore.Folder() + "/a-rather-long-folder-name-for-the-ticket-templates",
                                TOpenDialog_File_or_Directory::OD_Directory);
    FFrame->LB_components->show();
    // The widget inside the scroll area is saved, sized to hold its rows, so the picture also has
    // those that would need scrolling in the frame.
    QWidget* rows = FFrame->LB_components->widget();
    rows->adjustSize();
    EXPECT_TRUE(SaveScreen(rows, "settings-rows-all-kinds"));
}

} // namespace
