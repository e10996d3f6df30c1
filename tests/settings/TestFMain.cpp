/*
 * Drives the settings program's main window against a temporary store and checks both directions:
 * what the window takes from the store as it opens, and what it leaves there after closing. A test
 * first stores values, then opens the window, works the real widgets with mouse or keys, and
 * finally reads widgets or store back. That order matters, because a value stored after the
 * opening would not be picked up by the window under test. Tests that need the application page
 * unlock the settings frame first and then click through to it. Tables of cases take a new store
 * for each case, so no value leaks into the next.
 */
#include "settings/Main.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/APIRegistry.h"
#include "common/Parameters.h"
#include "settings/AppConfig.h"
#include "settings/Splitter.h"
#include "tests/support/gui/Screens.h"
#include "tests/support/gui/SettingsFixture.h"

namespace {

// These names serve twice: as value names in the store and as object names of the time edits,
// which is how the tests find the edits with findChild.
const std::string StartTime = std::string(ComponentWebSocketEventsRefresh) + SuffixTimerPeriodicallyStartTime;
const std::string Repetitions = std::string(ComponentWebSocketEventsRefresh) + SuffixTimerPeriodicallyRepetitions;
const std::string Descripcio = std::string(ComponentWebSocketEventsRefresh) + SuffixTimerPeriodicallyDescripcio;

class FMainTest : public TSettingsFixture
{
protected:
    QRect Desktop() const { return QGuiApplication::primaryScreen()->virtualGeometry(); }

    void StoreFloat(const char* name, double value)
    {
        TAPIRegistry reg(ConfigKey, true);
        reg.WriteFloat(name, value);
    }

    /// Drags `splitter` by `dy` pixels with the mouse.
    static void Drag(TSplitter* splitter, int dy)
    {
        // Both points are in the splitter's own coordinates and differ in y alone, so the drag is
        // purely vertical; a negative dy moves upwards.
        const QPoint from(20, 5);
        const QPoint to(20, 5 + dy);
        QTest::mousePress(splitter, Qt::LeftButton, {}, from);
        // A move changes no button, hence NoButton first, but the left one is held, hence
        // LeftButton second. Code that looks at the held buttons would take a move without it for
        // plain hovering. The global position is worked out before the splitter has moved.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), splitter->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(splitter, &move);
        QTest::mouseRelease(splitter, Qt::LeftButton, {}, to);
    }

    double StoredFloat(const char* name)
    {
        TAPIRegistry reg(ConfigKey, true);
        return reg.ReadFloat(name);
    }
};

TEST_F(FMainTest, FirstStartOpensAtTheDefaultSizeAndWritesTheSchedule)
{
    auto window = OpenWindow();
    EXPECT_EQ(QSize(485, 620), window->size());
    EXPECT_EQ(QPoint(0, 0), window->frameGeometry().topLeft());
    EXPECT_EQ(Qt::WindowNoState, window->windowState());
    EXPECT_EQ(window->TI_config, window->TC->currentWidget());
    EXPECT_EQ("Test Tickets Service", window->L_aplicacio_header->text());
    EXPECT_EQ(92, window->P_WebSocketEvents->height());
    EXPECT_EQ(70, window->P_TicketPrinters->height());

    // The window is still open here, so these values were written by opening it and not by closing
    // it. Zero stands for midnight.
    EXPECT_EQ(0, StoredInteger(StartTime));
    EXPECT_EQ(10, StoredInteger(Repetitions));
    EXPECT_EQ("Refresh Web Socket Events", StoredString(Descripcio));
    EXPECT_TRUE(SaveScreen(window.get(), "first-start"));
    EXPECT_TRUE(FDialogs.Messages.empty());
}

TEST_F(FMainTest, LaterStartsShowTheStoredScheduleAndWriteOnlyTheDescription)
{
    // The start time is stored as minutes since midnight: 75 is 1 * 60 + 15, shown as 01:15.
    StoreInteger(StartTime, 75);
    StoreInteger(Repetitions, 0); // left by another writer: shown as it is
    StoreString(Descripcio, "old");
    auto window = OpenWindow();
    auto* start = window->findChild<QTimeEdit*>(QString::fromStdString(StartTime));
    auto* repeat = window->findChild<QTimeEdit*>(QString::fromStdString(Repetitions));
    ASSERT_TRUE(start && repeat);
    EXPECT_EQ(QTime(1, 15), start->time());
    EXPECT_EQ(QTime(0, 0), repeat->time());
    // A stored zero counts as a value: the 10 of a first start does not replace it.
    EXPECT_EQ(0, StoredInteger(Repetitions));
    EXPECT_EQ("Refresh Web Socket Events", StoredString(Descripcio));

    Unlock(*window->FAppConfig);
    EXPECT_TRUE(start->isVisible());
    EXPECT_TRUE(SaveScreen(window.get(), "settings-rows"));
}

TEST_F(FMainTest, AStartTimeStillBeingTypedIsStoredWhenTheWindowCloses)
{
    // 7 * 60 + 1 is shown as 07:01. Typing 00 over the hours gives 00:01, and a single 0 in the
    // minutes leaves that value pending while the text already reads 00:0. Closing must therefore
    // store 0, not 1.
    StoreInteger(StartTime, 7 * 60 + 1);
    auto window = OpenWindow();
    Unlock(*window->FAppConfig);
    auto* start = window->findChild<QTimeEdit*>(QString::fromStdString(StartTime));
    ASSERT_TRUE(start);
    start->setSelectedSection(QDateTimeEdit::HourSection);
    QTest::keyClicks(start, "00");
    start->setSelectedSection(QDateTimeEdit::MinuteSection);
    // One digit of the minutes: the edit shows "00:0" and has not taken it yet.
    QTest::keyClicks(start, "0");
    // Guards the premise: had the edit already completed the minutes, the test would pass without
    // trying the half-typed state.
    ASSERT_EQ("00:0", start->text());
    window->close();
    EXPECT_EQ(0, StoredInteger(StartTime)) << "what the edit showed, not 00:01";

    // The new window is created before the assignment destroys the old one, which has been closed
    // by then.
    window = OpenWindow();
    EXPECT_EQ(QTime(0, 0), window->findChild<QTimeEdit*>(QString::fromStdString(StartTime))->time());
}

TEST_F(FMainTest, GeometryIsRestoredAndKeptOnTheDesktop)
{
    // The offscreen desktop is one screen; the cases are stated against it.
    const QRect desktop = Desktop();
    ASSERT_GE(desktop.width(), 500);
    ASSERT_GE(desktop.height(), 500);
    // The largest left edge at which a window 300 wide still fits. On a desktop 800 wide this is
    // 500, since 500 + 300 = 800; from 501 on, the left edge goes back to 0.
    const int right = desktop.width() - 300;
    const struct
    {
        // An edge that does not fit goes to 0 by itself while the other one is kept. For the
        // bottom case, height - 399 + 400 is one pixel more than the desktop has. An empty
        // optional means that the value is not stored at all.
        const char* Name;
        std::optional<int> Left, Top, Width, Height;
        QRect Outer;
    } cases[] = {
        {"stored place and size", 20, 30, 300, 400, QRect(20, 30, 300, 400)},
        {"beyond the right edge", right + 1, 30, 300, 400, QRect(0, 30, 300, 400)},
        {"fits at the right edge", right, 30, 300, 400, QRect(right, 30, 300, 400)},
        {"above the desktop", 20, -5, 300, 400, QRect(20, 0, 300, 400)},
        {"beyond the bottom", 20, desktop.height() - 399, 300, 400, QRect(20, 0, 300, 400)},
        {"left missing", std::nullopt, 30, 300, 400, QRect(0, 30, 300, 400)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Without a new store the last case would find the left edge stored by the case before it.
        // It is declared ahead of the window and so outlives it.
        TTempRegistry store;
        const std::pair<const char*, std::optional<int>> values[] = {
            {RegLeft, c.Left}, {RegTop, c.Top}, {RegWidth, c.Width}, {RegHeight, c.Height}};
        for (const auto& [name, value] : values)
            if (value)
                StoreInteger(name, *value);
        auto window = OpenWindow();
        EXPECT_EQ(c.Outer, window->frameGeometry());
    }
}

TEST_F(FMainTest, StoredWindowStateIsTakenExactly)
{
    // The first three numbers are the known states and come back unchanged on closing. 3 is
    // outside them: it opens as a normal window and is stored as 0.
    const struct
    {
        int Stored;
        Qt::WindowStates State;
    } cases[] = {{0, Qt::WindowNoState}, {1, Qt::WindowMinimized}, {2, Qt::WindowMaximized}, {3, Qt::WindowNoState}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        TTempRegistry store;
        StoreInteger(RegWindowState, c.Stored);
        // Built directly and not through OpenWindow, so the state checked is the one the
        // constructor leaves.
        TFMain window;
        EXPECT_EQ(c.State, window.windowState());
        window.close();
        EXPECT_EQ(c.Stored == 3 ? 0 : c.Stored, StoredInteger(RegWindowState));
    }
}

TEST_F(FMainTest, ClosingStoresTheGeometryAndTheNextStartRestoresIt)
{
    QRect outer;
    {
        auto window = OpenWindow();
        window->move(40, 50);
        window->resize(420, 380);
        // Taken with the frame around the 420 by 380 client area. Storing the inner size but
        // restoring it as the outer one, or the reverse, would change the window at each start.
        outer = window->frameGeometry();
        window->close();
    }
    EXPECT_EQ(0, StoredInteger(RegWindowState));
    EXPECT_EQ(outer.left(), StoredInteger(RegLeft));
    EXPECT_EQ(outer.top(), StoredInteger(RegTop));
    EXPECT_EQ(outer.width(), StoredInteger(RegWidth)) << "the outer width";
    EXPECT_EQ(outer.height(), StoredInteger(RegHeight));

    {
        auto window = OpenWindow();
        EXPECT_EQ(outer, window->frameGeometry()) << "the window does not grow by its frame";
        // The maximised size must not overwrite the stored one, or the window would have no normal
        // size to return to.
        window->showMaximized();
        window->close();
    }
    EXPECT_EQ(2, StoredInteger(RegWindowState));
    EXPECT_EQ(outer.width(), StoredInteger(RegWidth)) << "the normal geometry while maximised";
    EXPECT_EQ(outer.left(), StoredInteger(RegLeft));

    auto window = OpenWindow();
    EXPECT_TRUE(window->windowState().testFlag(Qt::WindowMaximized));
}

TEST_F(FMainTest, PanelHeightsAreStoredOnCloseAndRestored)
{
    {
        auto window = OpenWindow();
        Unlock(*window->FAppConfig);
        QTest::mouseClick(window->FAppConfig->Btn_AccesAplicacio, Qt::LeftButton);
        ASSERT_EQ(window->TI_aplicacio, window->TC->currentWidget());
        // The upper splitter 30 pixels down: only the panel above it grows.
        const int printers = window->P_TicketPrinters->height();
        // The panel starts at its design height of 92, so 30 pixels more make 122.
        Drag(window->Splitter2, 30);
        EXPECT_EQ(122, window->P_WebSocketEvents->height());
        EXPECT_EQ(printers, window->P_TicketPrinters->height());
        // No panel gets smaller than the splitter's minimum.
        Drag(window->Splitter1, -100);
        // 70 - 100 would be -30; the height stops at 20.
        EXPECT_EQ(20, window->P_TicketPrinters->height());
        // This drag counts from the height the panel really has: 20 + 35 = 55, with nothing left
        // over from the 50 pixels cut off before.
        Drag(window->Splitter1, 35);
        EXPECT_EQ(55, window->P_TicketPrinters->height());
        EXPECT_TRUE(SaveScreen(window.get(), "application-page"));
        window->close();
    }
    // Heights are stored as doubles; whole pixel counts are exact in a double, so comparing for
    // equality is sound.
    EXPECT_EQ(122.0, StoredFloat(RegWebSocketEventsHeight));
    EXPECT_EQ(55.0, StoredFloat(RegTicketPrintersHeight));
    {
        TAPIRegistry reg(ConfigKey, true);
        // A double takes eight bytes, so the size alone shows that the third height was stored in
        // the same form.
        EXPECT_EQ(8U, reg.ReadBinaryData(RegDeviceToPrinterHeight).size());
    }

    auto window = OpenWindow();
    EXPECT_EQ(122, window->P_WebSocketEvents->height());
    EXPECT_EQ(55, window->P_TicketPrinters->height());
}

TEST_F(FMainTest, AnUnreadableHeightLeavesOnlyThatPanelAtItsDesignHeight)
{
    // The cases store different types under the same name, hence a function for each. Four bytes
    // are half a double, and 1e300 is beyond a float's range of about 3.4e38.
    const struct
    {
        const char* Name;
        std::function<void(TAPIRegistry&)> Store;
    } cases[] = {
        {"four bytes",
         [](TAPIRegistry& reg) {
             reg.WriteBinaryData(RegWebSocketEventsHeight, {0, 0, 0x80, 0x3F});
         }},
        {"a text", [](TAPIRegistry& reg) { reg.WriteString(RegWebSocketEventsHeight, "150"); }},
        {"not a number",
         [](TAPIRegistry& reg) { reg.WriteFloat(RegWebSocketEventsHeight, std::numeric_limits<double>::quiet_NaN()); }},
        {"too big for a float", [](TAPIRegistry& reg) { reg.WriteFloat(RegWebSocketEventsHeight, 1e300); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempRegistry store;
        {
            TAPIRegistry reg(ConfigKey, true);
            c.Store(reg);
            // A good height next to the bad one: its 44.4 must still arrive, as 44 whole pixels,
            // which shows that reading goes on after the failure.
            reg.WriteFloat(RegTicketPrintersHeight, 44.4);
        }
        auto window = OpenWindow();
        EXPECT_EQ(92, window->P_WebSocketEvents->height());
        EXPECT_EQ(44, window->P_TicketPrinters->height());
    }
}

TEST_F(FMainTest, AnErrorWhileClosingIsShownAndTheWindowClosesAllTheSame)
{
    auto window = OpenWindow();
    // From here on the store cannot be opened: its folder would be below a file.
    const std::string gone = FStore.Path() + "/below-a-file/registry.db";
    setenv("TOVRIN_REGISTRY", gone.c_str(), 1);
    window->close();
    // Put back before the assertions, because a failing ASSERT leaves the test at once and the
    // variable holds for the whole process.
    setenv("TOVRIN_REGISTRY", FStore.Path().c_str(), 1);
    EXPECT_FALSE(window->isVisible());
    // Must be an ASSERT, since front() of an empty list is undefined.
    ASSERT_EQ(1U, FDialogs.Messages.size());
    EXPECT_TRUE(FDialogs.Messages.front().contains(QString::fromStdString(gone)))
        << FDialogs.Messages.front().toStdString();
}

TEST_F(FMainTest, TheSettingsPictureLeadsBackToTheConnectionPanelAlone)
{
    auto window = OpenWindow();
    Unlock(*window->FAppConfig);
    QTest::mouseClick(window->FAppConfig->Btn_AccesAplicacio, Qt::LeftButton);
    ASSERT_EQ(window->TI_aplicacio, window->TC->currentWidget());

    QTest::mouseClick(window->imgConfig, Qt::LeftButton);
    EXPECT_EQ(window->TI_config, window->TC->currentWidget());
    TFAppConfig& frame = *window->FAppConfig;
    // Unlocking had made more of the frame visible; coming back by the picture has to hide that
    // again and leave the connection panel.
    EXPECT_TRUE(frame.P_bs2_api->isVisible());
    EXPECT_FALSE(frame.LB_components->isVisible());
    EXPECT_FALSE(frame.P_service->isVisible());
    EXPECT_FALSE(frame.P_AccesAplicacio->isVisible());
    EXPECT_EQ("BIOSTAR2 API COMMUNICATION", frame.L_bs2_api_header->text()) << "the header keeps its state";
}

TEST_F(FMainTest, EveryLabelIsBoldAndNoTextIsCutShrunkOrCovered)
{
    // One printer and one device give each editor a row, so the labels and buttons inside the rows
    // are measured too.
    TAPIRegistry::SetString(ConfigKey, RegPrinters, "\\\\host\\printer#%$#");
    TAPIRegistry::SetString(ConfigKey, RegDevices, "542341360#%$#");
    auto window = OpenWindow();
    Unlock(*window->FAppConfig);
    QTest::mouseClick(window->FAppConfig->Btn_AccesAplicacio, Qt::LeftButton);
    ASSERT_EQ(window->TI_aplicacio, window->TC->currentWidget());
    const QFont normal = window->font();

    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue; // a picture
        SCOPED_TRACE(label->objectName().toStdString() + " \"" + label->text().toStdString() + "\"");
        EXPECT_TRUE(label->font().bold());
        EXPECT_GE(label->font().pointSizeF(), normal.pointSizeF()) << "drawn smaller";
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width()) << "cut";
    }
    for (const QPushButton* button : window->findChildren<QPushButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        // A few pixels of the button's own between the caption and each edge.
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width());
    }
    const TFAppConfig& frame = *window->FAppConfig;
    for (const QRadioButton* radio : {frame.RB_http, frame.RB_https}) {
        SCOPED_TRACE(radio->objectName().toStdString());
        EXPECT_LE(radio->sizeHint().width(), radio->width());
        // The natural width counts from the button's left edge and must end at least 2 pixels
        // before the right edge of the box.
        EXPECT_LE(radio->x() + radio->sizeHint().width(), frame.R_http_https->width() - 2) << "touches the border";
    }
    // Within a settings row the fields keep apart.
    for (const QPointer<QFrame>& row : frame.panelSettings()) {
        // Direct children share the row's coordinate system, so their geometries can be compared
        // as they are.
        const QList<QWidget*> parts = row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (const QWidget* a : parts) {
            for (const QWidget* b : parts) {
                // Comparing the pointers takes each pair once and leaves out a widget paired with
                // itself. The title is exempt from the check.
                if (a < b && a->objectName() != "title" && b->objectName() != "title") {
                    EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                        << a->objectName().toStdString() << " covers " << b->objectName().toStdString();
                }
            }
        }
    }
}

} // namespace
