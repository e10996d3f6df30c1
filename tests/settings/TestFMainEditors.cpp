/*
 * Tests the printer and device editors of the application page from the stored lists to the rows
 * on screen and back. A list is one string in which the separator #%$# ends each entry, and four
 * such lists, read by position, make up the device rows. A test fills the store, opens the page,
 * works the widgets, which it finds by a name ending in the row number, and compares rows, store
 * and messages. The two Save captions tell through their colour whether an editor holds unsaved
 * changes. The print tests add printers that are files in a temporary folder, so that the bytes
 * sent can be read.
 */
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "common/APIRegistry.h"
#include "common/Comuns.h"
#include "platform/print/PrinterPath.h"
#include "settings/Main.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/FakeClock.h"
#include "tests/support/gui/ApplicationPage.h"
#include "tests/support/gui/Screens.h"

namespace {

// The Save captions are black while an editor matches what was loaded or saved, and red once
// something in it has changed.
const QColor Black{0x00, 0x00, 0x00};
const QColor Red{0xFF, 0x00, 0x00};

/// What a device row shows.
struct TDeviceRow
{
    QString Device;
    QString TnaKey;
    QString NPrinter;
    QString Ticket;

    bool operator==(const TDeviceRow&) const = default;
};

// Has to stand in the namespace of TDeviceRow, where googletest finds it by argument-dependent
// lookup; a failed comparison then shows the row's texts.
void PrintTo(const TDeviceRow& row, std::ostream* out)
{
    *out << "{" << row.Device.toStdString() << ", " << row.TnaKey.toStdString() << ", " << row.NPrinter.toStdString()
         << ", \"" << row.Ticket.toStdString() << "\"}";
}

class EditorsTest : public ::testing::Test
{
protected:
    TFMain& W() { return FPage.Window(); }

    template <class T> T* Find(const QString& name) { return W().findChild<T*>(name); }
    // Gives null when there is no such row, and the callers use the result unchecked, so row n has
    // to exist.
    QLineEdit* Edit(const char* name, int n) { return Find<QLineEdit>(name + QString::number(n)); }
    TMemoTicket* Memo(int n) { return Find<TMemoTicket>("ticket_edit_" + QString::number(n)); }

    /// The printer rows in order: number shown, path.
    std::vector<std::pair<QString, QString>> PrinterRows()
    {
        // Walks the row numbers up to the window's count and skips a number without a frame, so
        // the result can be shorter than the count. The first label in a row is taken as its
        // number.
        std::vector<std::pair<QString, QString>> rows;
        for (int n = 1; n <= W().PrinterRowCount; ++n)
            if (auto* row = Find<QFrame>("printer_" + QString::number(n)))
                rows.emplace_back(row->findChild<QLabel*>()->text(), Edit("printer_edit_", n)->text());
        return rows;
    }

    std::vector<TDeviceRow> DeviceRows()
    {
        std::vector<TDeviceRow> rows;
        for (int n = 1; n <= W().DeviceRowCount; ++n)
            if (Find<QFrame>("device_" + QString::number(n)) != nullptr)
                rows.push_back({Edit("device_edit_", n)->text(), Edit("tnakey_edit_", n)->text(),
                                Edit("nprinter_edit_", n)->text(), Memo(n)->toPlainText()});
        return rows;
    }

    // Reads the colour from the palette, which is how the button marks unsaved changes.
    QColor PrinterCaption() { return W().Btn_TicketPrinters_Save->palette().color(QPalette::ButtonText); }
    QColor DeviceCaption() { return W().Btn_DeviceToPrinter_Save->palette().color(QPalette::ButtonText); }

    // The lists run in parallel: entry i of each one together makes device row i.
    void StoreMapping(const std::string& devices, const std::string& tnakeys, const std::string& nprinters,
                      const std::string& tickets)
    {
        FPage.Store(RegDevices, devices);
        FPage.Store(RegDevicesTnaKey, tnakeys);
        FPage.Store(RegDevicesNPrinter, nprinters);
        FPage.Store(RegDevicesTicket, tickets);
    }

    // Same order as the parameters of StoreMapping, so a whole mapping can be compared with one
    // vector.
    std::vector<std::string> StoredMapping()
    {
        return {FPage.Stored(RegDevices), FPage.Stored(RegDevicesTnaKey), FPage.Stored(RegDevicesNPrinter),
                FPage.Stored(RegDevicesTicket)};
    }

    TApplicationPage FPage;
};

TEST_F(EditorsTest, LoadBuildsTheRowsFromTheLists)
{
    // The device list decides how many rows there are. A shorter list leaves its field empty, as
    // with the key of device 12, and surplus entries such as the printer number 3 are ignored.
    // Text after the last separator is no entry, so a device list of just 11 gives no row. Line
    // breaks of any kind in a template show as a single LF.
    const struct
    {
        const char* Name;
        std::string Printers;
        std::vector<std::string> Mapping; // devices, keys, printer numbers, templates; empty: none stored
        std::vector<std::pair<QString, QString>> ExpectedPrinters;
        std::vector<TDeviceRow> ExpectedDevices;
    } cases[] = {
        {"no lists", "", {}, {}, {}},
        {"two printers and a trailing text",
         "\\\\host\\one#%$#/dev/usb/lp0#%$#left over",
         {},
         {{"1", "\\\\host\\one"}, {"2", "/dev/usb/lp0"}},
         {}},
        {"three devices, two templates",
         "P#%$#",
         {"11#%$#12#%$#13#%$#", "1#%$#2#%$#3#%$#", "1#%$#2#%$#1#%$#", "A#%$#B\r\nC#%$#"},
         {{"1", "P"}},
         {{"11", "1", "1", "A"}, {"12", "2", "2", "B\nC"}, {"13", "3", "1", ""}}},
        {"a key list shorter than the devices, extra printer numbers",
         "",
         {"11#%$#12#%$#", "1#%$#", "1#%$#2#%$#3#%$#", ""},
         {},
         {{"11", "1", "1", ""}, {"12", "", "2", ""}}},
        {"template lines broken by CR LF, LF or CR",
         "",
         {"11#%$#", "1#%$#", "1#%$#", "a\r\nb\nc\rd\r\n#%$#"},
         {},
         {{"11", "1", "1", "a\nb\nc\nd\n"}}},
        {"a device list without separator", "", {"11", "1#%$#", "1#%$#", "A#%$#"}, {}, {}},
    };
    ASSERT_TRUE(FPage.Open());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FPage.Store(RegPrinters, c.Printers);
        // An empty mapping has no elements to index, and the four lists must be blanked anyway, or
        // those of the previous case would still be stored.
        if (c.Mapping.empty())
            StoreMapping("", "", "", "");
        else
            StoreMapping(c.Mapping[0], c.Mapping[1], c.Mapping[2], c.Mapping[3]);
        // Cancel of the device editor reloads the printers as well, which lets one open window
        // serve all the cases.
        W().Btn_DeviceToPrinter_Cancel->click();
        EXPECT_EQ(c.ExpectedPrinters, PrinterRows());
        EXPECT_EQ(c.ExpectedDevices, DeviceRows());
        // The counts start again with each reload; counting on from the previous case would give
        // the new rows wrong names.
        EXPECT_EQ(int(c.ExpectedPrinters.size()), W().PrinterRowCount);
        EXPECT_EQ(int(c.ExpectedDevices.size()), W().DeviceRowCount);
        EXPECT_EQ(Black, PrinterCaption());
        EXPECT_EQ(Black, DeviceCaption());
    }
    EXPECT_TRUE(FPage.Messages().Messages.empty());
}

TEST_F(EditorsTest, ATrailingTextGoesAtThePrinterSave)
{
    FPage.Store(RegPrinters, "P1#%$#P2#%$#left over");
    ASSERT_TRUE(FPage.Open());
    // Save writes the list from the rows. The trailing text never became a row, so it is not
    // written back.
    W().Btn_TicketPrinters_Save->click();
    EXPECT_EQ("P1#%$#P2#%$#", FPage.Stored(RegPrinters));
}

TEST_F(EditorsTest, DeletingPrinterRowTwoOfThreeAndSaving)
{
    FPage.Store(RegPrinters, "P1#%$#P2#%$#P3#%$#");
    // The device prints on number 3, which names P3 before the deletion. Afterwards P3 is row 2,
    // yet the device keeps its 3.
    StoreMapping("12#%$#", "1#%$#", "3#%$#", "T#%$#");
    ASSERT_TRUE(FPage.Open());
    // A QPointer turns null when its object is destroyed, so it can be tested after the row has
    // gone.
    QPointer<QFrame> deleted = Find<QFrame>("printer_2");
    Find<QToolButton>("printer_delete_2")->click();
    // Lookups by name must miss the row at once, before deferred deletions have run; Save and the
    // helpers here would otherwise still see it.
    EXPECT_EQ(nullptr, Find<QFrame>("printer_2"));
    EXPECT_EQ(nullptr, Find<QLineEdit>("printer_edit_2"));
    EXPECT_EQ(Red, PrinterCaption());
    EXPECT_EQ("P1#%$#P2#%$#P3#%$#", FPage.Stored(RegPrinters)) << "nothing is stored before Save";
    // No event loop is running in the test, so the pending deletions are carried out by hand. The
    // delete button sits in the row it removes, and destroying it inside its own click would pull
    // the sender away from under the signal.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(deleted.isNull()) << "the row is released once the click has been handled";

    W().Btn_TicketPrinters_Save->click();
    EXPECT_EQ("P1#%$#P3#%$#", FPage.Stored(RegPrinters));
    // After the save the rows are numbered anew without a gap: P3 moves from 3 to 2.
    EXPECT_EQ((std::vector<std::pair<QString, QString>>{{"1", "P1"}, {"2", "P3"}}), PrinterRows());
    EXPECT_EQ(2, W().PrinterRowCount);
    EXPECT_EQ((std::vector<TDeviceRow>{{"12", "1", "3", "T"}}), DeviceRows()) << "printer numbers are kept";
    EXPECT_EQ(Black, PrinterCaption());
}

TEST_F(EditorsTest, BlankPrinterRowsAreDroppedAndPaddedOnesKeptAsTyped)
{
    ASSERT_TRUE(FPage.Open());
    // Two of the four are blank, one by spaces and one by being empty. The padded path counts as
    // filled and keeps its spaces.
    for (const QString& text : {QString("   "), QString("  \\\\host\\q  "), QString(), QString("/dev/lp1")}) {
        W().Btn_TicketPrinters_Add->click();
        // Right after Add the count equals the number of the new row.
        Edit("printer_edit_", W().PrinterRowCount)->setText(text);
    }
    W().Btn_TicketPrinters_Save->click();
    EXPECT_EQ("  \\\\host\\q  #%$#/dev/lp1#%$#", FPage.Stored(RegPrinters));
    EXPECT_EQ((std::vector<std::pair<QString, QString>>{{"1", "  \\\\host\\q  "}, {"2", "/dev/lp1"}}), PrinterRows());
}

TEST_F(EditorsTest, SavedMappingIsWhatTheTicketServiceReads)
{
    FPage.Store(RegPrinters, "P1#%$#P2#%$#");
    ASSERT_TRUE(FPage.Open());
    // Row 1 gets a template but no device, row 2 is complete and row 3 has spaces for a device.
    // Row 2 alone is stored, so a row without a device is dropped together with its other fields.
    for (int i = 0; i < 3; ++i)
        W().Btn_DeviceToPrinter_Add->click();
    Memo(1)->setPlainText("a template without device");
    Edit("device_edit_", 2)->setText("12");
    Edit("tnakey_edit_", 2)->setText("1");
    Edit("nprinter_edit_", 2)->setText("2");
    Memo(2)->setPlainText("<CENTER>{name}\n\nbye");
    Edit("device_edit_", 3)->setText("  ");
    EXPECT_EQ(Red, DeviceCaption());
    W().Btn_DeviceToPrinter_Save->click();

    // The memo's LF is stored as CR LF, so the blank line in the middle becomes two pairs in a
    // row.
    EXPECT_EQ((std::vector<std::string>{"12#%$#", "1#%$#", "2#%$#", "<CENTER>{name}\r\n\r\nbye#%$#"}), StoredMapping());
    EXPECT_EQ(Black, DeviceCaption());
    EXPECT_EQ(3, W().DeviceRowCount) << "the editor is not reloaded";
    std::string printer;
    std::string ticket;
    // Asks the lookup the ticket service uses: device 12 with key 1 yields number 2, which picks
    // the second printer, P2.
    ASSERT_TRUE(TDM_Comuns::ValidEvent("12", "1", printer, ticket));
    EXPECT_EQ("P2", printer);
    EXPECT_EQ("<CENTER>{name}\r\n\r\nbye", ticket);
}

TEST_F(EditorsTest, UnsavedDeviceEditsAreLost)
{
    const struct
    {
        const char* Name;
        QPushButton* TFMain::*Button;
    } cases[] = {
        {"printer save", &TFMain::Btn_TicketPrinters_Save},
        {"printer cancel", &TFMain::Btn_TicketPrinters_Cancel},
        {"device cancel", &TFMain::Btn_DeviceToPrinter_Cancel},
    };
    FPage.Store(RegPrinters, "P1#%$#");
    StoreMapping("12#%$#", "1#%$#", "1#%$#", "T#%$#");
    ASSERT_TRUE(FPage.Open());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Edit("device_edit_", 1)->setText("99");
        W().Btn_DeviceToPrinter_Add->click();
        // Puts the stored path in again, so that the printer save writes the same list and the
        // device rows are what differs.
        Edit("printer_edit_", 1)->setText("P1");
        (W().*c.Button)->click();
        // Each button brings the stored device row back and removes the added one, which also
        // gives the next case the same starting point.
        EXPECT_EQ((std::vector<TDeviceRow>{{"12", "1", "1", "T"}}), DeviceRows());
        EXPECT_EQ(1, W().DeviceRowCount);
        EXPECT_EQ(Black, DeviceCaption());
        EXPECT_EQ((std::vector<std::string>{"12#%$#", "1#%$#", "1#%$#", "T#%$#"}), StoredMapping());
    }
}

TEST_F(EditorsTest, SaveCaptionsTellSavedFromUnsaved)
{
    FPage.Store(RegPrinters, "P1#%$#");
    StoreMapping("12#%$#", "1#%$#", "1#%$#", "T#%$#");
    ASSERT_TRUE(FPage.Open());
    W().Btn_TicketPrinters_Add->click();
    W().Btn_DeviceToPrinter_Add->click();
    EXPECT_EQ(Black, PrinterCaption()) << "adding a row changes nothing yet";
    EXPECT_EQ(Black, DeviceCaption());
    Edit("printer_edit_", 2)->setText("P2");
    EXPECT_EQ(Red, PrinterCaption());
    EXPECT_EQ(Black, DeviceCaption());
    // Real key strokes, so the memo reports the change as it does for a user.
    QTest::keyClicks(Memo(1), "x");
    EXPECT_EQ(Red, DeviceCaption());
    W().Btn_DeviceToPrinter_Save->click();
    EXPECT_EQ(Black, DeviceCaption());
    // The editors are tracked apart: saving the devices neither stores the printers nor clears
    // their mark.
    EXPECT_EQ(Red, PrinterCaption());
    // Row 2 was added empty and never filled, yet deleting it counts as a change.
    Find<QToolButton>("device_delete_2")->click();
    EXPECT_EQ(Red, DeviceCaption());
    EXPECT_EQ(nullptr, Find<QFrame>("device_2"));
}

TEST_F(EditorsTest, AnEntryThatWouldNotReadBackAsItselfIsRefused)
{
    // An entry is stored with the separator behind it. With x#%$ that gives x#%$#%$#, where the
    // first separator is found right after the x, so the entry reads back as x with %$# left over.
    // With x# it gives x##%$#, where the first match begins at the second #, and x# comes back
    // whole.
    const struct
    {
        const char* Name;
        QString Entry;
        bool Refused;
    } entries[] = {
        {"ends in the separator's first three characters", "x#%$", true},
        {"holds the separator whole", "a#%$#b", true},
        {"is the separator", "#%$#", true},
        {"ends in #", "x#", false},
        {"begins with the separator's last three characters", "%$#y", false},
        {"harmless", "x #% $ y", false},
    };
    // A digit-only edit takes such a text only from the program; its length limit is lifted for the case.
    auto setUnlimited = [](QLineEdit* edit, const QString& text) {
        // Raised before the text is set, since setText cuts a text to the length limit and the
        // separator could be lost from the entry.
        edit->setMaxLength(32767);
        edit->setText(text);
    };
    // Each list the editors write, with the entry in row 2 between two plain ones.
    const struct
    {
        // Value is the list's name in the store, Set puts the entry into row 2, Save is the button
        // that writes the list, and Refusal is how the message begins.
        const char* Name;
        std::string Value;
        std::function<void(const QString&)> Set;
        QPushButton* TFMain::*Save;
        QString Refusal;
    } lists[] = {
        {"printers", RegPrinters, [&](const QString& e) { Edit("printer_edit_", 2)->setText(e); },
         &TFMain::Btn_TicketPrinters_Save, "Printer row 2"},
        {"devices", RegDevices, [&](const QString& e) { setUnlimited(Edit("device_edit_", 2), e); },
         &TFMain::Btn_DeviceToPrinter_Save, "Device row 2"},
        {"keys", RegDevicesTnaKey, [&](const QString& e) { setUnlimited(Edit("tnakey_edit_", 2), e); },
         &TFMain::Btn_DeviceToPrinter_Save, "Device row 2"},
        {"printer numbers", RegDevicesNPrinter, [&](const QString& e) { setUnlimited(Edit("nprinter_edit_", 2), e); },
         &TFMain::Btn_DeviceToPrinter_Save, "Device row 2"},
        {"templates", RegDevicesTicket, [&](const QString& e) { Memo(2)->setPlainText(e); },
         &TFMain::Btn_DeviceToPrinter_Save, "Device row 2"},
    };
    // Three entries in each list, so damage to the neighbour on either side of row 2 shows up.
    const std::string printers = "P1#%$#P2#%$#P3#%$#";
    const std::vector<std::string> mapping = {"11#%$#12#%$#13#%$#", "1#%$#2#%$#3#%$#", "1#%$#2#%$#3#%$#",
                                              "T1#%$#T2#%$#T3#%$#"};
    for (const auto& list : lists) {
        for (const auto& entry : entries) {
            SCOPED_TRACE(std::string(list.Name) + ", an entry that " + entry.Name);
            FPage.Store(RegPrinters, printers);
            StoreMapping(mapping[0], mapping[1], mapping[2], mapping[3]);
            FPage.Messages().Messages.clear();
            // Opened after the store has been filled, so each pair starts from the three plain
            // rows and not from the text refused in the pair before.
            if (!FPage.Open())
                FAIL() << "the application page did not open";
            const std::string before = FPage.Stored(list.Value);
            list.Set(entry.Entry);
            (W().*list.Save)->click();

            // Read with the same split that other readers of the list use; the raw string could
            // look right and still fall apart differently.
            const std::vector<std::string> readBack = SplitList(FPage.Stored(list.Value));
            if (entry.Refused) {
                EXPECT_EQ(std::vector<QString>{list.Refusal + " holds \"#%$#\", which separates the stored entries: "
                                                              "nothing was saved. Remove it first."},
                          FPage.Messages().Messages);
                // A refusal is complete: one bad field keeps all four device lists unwritten,
                // since writing some of them would put entries of different rows side by side.
                EXPECT_EQ(before, FPage.Stored(list.Value));
                EXPECT_EQ(printers, FPage.Stored(RegPrinters));
                EXPECT_EQ(mapping, StoredMapping());
                EXPECT_EQ(Red, (W().*list.Save)->palette().color(QPalette::ButtonText))
                    << "the row is kept for mending";
            } else {
                EXPECT_TRUE(FPage.Messages().Messages.empty());
                std::vector<std::string> expected = SplitList(before);
                // Index 1 is row 2; the other two entries must be the ones stored before.
                expected[1] = entry.Entry.toStdString();
                EXPECT_EQ(expected, readBack);
            }
        }
    }
}

TEST_F(EditorsTest, DeviceEditsTakeDigitsUpToTheirLength)
{
    ASSERT_TRUE(FPage.Open());
    W().Btn_DeviceToPrinter_Add->click();
    QTest::keyClicks(Edit("nprinter_edit_", 1), "1a2b3");
    QTest::keyClicks(Edit("tnakey_edit_", 1), "-45");
    QTest::keyClicks(Edit("device_edit_", 1), "54234 13601");
    // Typing drops what is no digit and stops at the limit: 1a2b3 leaves 12, as the 3 would be a
    // third digit, and the ten digits of 54234 13601 lose their last one.
    EXPECT_EQ((std::vector<TDeviceRow>{{"542341360", "45", "12", ""}}), DeviceRows());
}

TEST_F(EditorsTest, StoredTextsLongerThanTheEditsLimitsAreShownAndSavedWhole)
{
    // Ten digits for the device and three for the printer number are each one more than typing
    // allows. Cutting them on load would make the next save store a different device.
    StoreMapping("1234567890#%$#", "123#%$#", "456#%$#", "T#%$#");
    ASSERT_TRUE(FPage.Open());
    EXPECT_EQ((std::vector<TDeviceRow>{{"1234567890", "123", "456", "T"}}), DeviceRows());
    W().Btn_DeviceToPrinter_Save->click();
    EXPECT_EQ((std::vector<std::string>{"1234567890#%$#", "123#%$#", "456#%$#", "T#%$#"}), StoredMapping());

    // The limit is the typing's: nothing more goes in, and once typed down to the limit it holds there.
    QLineEdit* device = Edit("device_edit_", 1);
    device->setCursorPosition(10);
    QTest::keyClicks(device, "7");
    EXPECT_EQ("1234567890", device->text());
    // Backspace goes from ten characters to nine, which is the limit, so the 7 typed next is
    // refused as well.
    QTest::keyClick(device, Qt::Key_Backspace);
    QTest::keyClicks(device, "7");
    EXPECT_EQ("123456789", device->text());
}

TEST_F(EditorsTest, PaletteDoubleClickInsertsTheFieldAtTheCaret)
{
    StoreMapping("12#%$#", "1#%$#", "1#%$#", "Hello\r\nDear friend#%$#");
    ASSERT_TRUE(FPage.Open());
    // The clicks below go to points inside the palette and the memo, so both need enough room to
    // show those points.
    W().resize(700, 700);
    TMemoTicket* memo = Memo(1);
    TListBoxTicket* palette = Find<TListBoxTicket>("ticket_fields_1");
    // Palette and memo refer to each other, because a double-click in either one needs its
    // partner: the memo to insert into, or the selection to insert.
    ASSERT_EQ(memo, palette->mm);
    ASSERT_EQ(palette, memo->lbx);

    QTextCursor caret = memo->textCursor();
    // The first line takes 5 characters and its break counts as 1, although CR LF was stored; 5
    // more characters lead to the spot before friend.
    caret.setPosition(6 + 5); // line 1, column 5: "Dear |friend"
    memo->setTextCursor(caret);
    const QList<QListWidgetItem*> name = palette->findItems("{name}", Qt::MatchExactly);
    ASSERT_EQ(1, name.size());
    // A double-click as the platform delivers it to a widget: press and release, then the double-click.
    const QPoint item = palette->visualItemRect(name[0]).center();
    QTest::mouseClick(palette->viewport(), Qt::LeftButton, {}, item);
    QTest::mouseDClick(palette->viewport(), Qt::LeftButton, {}, item);
    EXPECT_EQ("Hello\nDear {name}friend", memo->toPlainText());
    EXPECT_EQ(1, memo->textCursor().blockNumber());
    // The caret ends up behind the inserted text: 5 characters before it plus the 6 of {name}.
    EXPECT_EQ(5 + 6, memo->textCursor().positionInBlock());

    // A double-click in the memo inserts the palette's selection where the user clicked, not at a word's end.
    palette->setCurrentItem(palette->findItems("<CUT>", Qt::MatchExactly).value(0));
    QTextCursor at(memo->document()->findBlockByNumber(0));
    at.setPosition(2);
    // The caret rectangle is in viewport coordinates, the same that the mouse events use.
    const QPoint point = memo->cursorRect(at).center();
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(memo->viewport(), Qt::LeftButton, {}, point);
    // By default a text edit selects the word on a double-click and moves the caret to its end,
    // which would put the field behind Hello. The position of the first click, after two
    // characters, must win.
    EXPECT_EQ("He<CUT>llo\nDear {name}friend", memo->toPlainText());
    EXPECT_EQ(2 + 5, memo->textCursor().position());
}

TEST_F(EditorsTest, PaletteWithoutSelectionInsertsNothing)
{
    StoreMapping("12#%$#", "1#%$#", "1#%$#", "T#%$#");
    ASSERT_TRUE(FPage.Open());
    auto* palette = Find<TListBoxTicket>("ticket_fields_1");
    palette->clearSelection();
    W().TicketField_DblClick(palette);
    // A sender that is no palette has to be ignored too, not treated as one.
    W().TicketField_DblClick(W().Btn_DeviceToPrinter_Add);
    EXPECT_EQ("T", Memo(1)->toPlainText());
    EXPECT_EQ(10, palette->count());
}

class TestPrintTest : public EditorsTest
{
protected:
    // Leaves two printer rows, the first stored and the second existing in the window alone, and
    // one unsaved device row with a template. Printers are plain file paths, so whatever is
    // printed stays readable. A failing ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FPage.Store(RegPrinters, FDir.filePath("saved").toStdString() + "#%$#");
        ASSERT_TRUE(FPage.Open());
        W().Btn_TicketPrinters_Add->click();
        Edit("printer_edit_", 2)->setText(FDir.filePath("unsaved"));
        W().Btn_DeviceToPrinter_Add->click();
        Memo(1)->setPlainText("<CENTER>{DATETIME}\n{name}\n<CUT>");
    }

    // Returns a fixed text when the file cannot be opened, so that a printer never written to
    // differs from one that received an empty ticket.
    QByteArray Printed(const char* file)
    {
        QFile printed(FDir.filePath(file));
        return printed.open(QIODevice::ReadOnly) ? printed.readAll() : QByteArray("(nothing printed)");
    }

    QTemporaryDir FDir;
};

TEST_F(TestPrintTest, PrintsOnTheRowItsNumberNamesSavedOrNot)
{
    // The time stands still while this object lives, which makes the text put in for {DATETIME}
    // predictable.
    const TFakeClock clock(TDateTime::Encode(2026, 3, 5, 14, 30, 7));
    // The number counts the rows in the window, so it reaches the printer that has not been saved.
    Edit("nprinter_edit_", 1)->setText("2");
    Find<QToolButton>("device_print_1")->click();
    EXPECT_TRUE(FPage.Messages().Messages.empty());
    // The length is given because the data ends in a zero byte, which a plain string would lose: 3
    // bytes for <CENTER>, 19 for the date and time, 2 for the break, 6 for {name}, 2 for the break
    // and 5 for <CUT> make 37. {name} stays as it is, since a test ticket has no user.
    EXPECT_EQ(QByteArray("\x1B\x61\x01"
                         "2026-03-05 14:30:07\r\n{name}\r\n\x0A\x1D\x56\x42\x00",
                         37),
              Printed("unsaved"));
    EXPECT_EQ("(nothing printed)", Printed("saved"));
}

TEST_F(TestPrintTest, ANumberWithoutPrinterRowPrintsNothingAndSaysSo)
{
    // The number has to match a row exactly as text: row 2 exists, but 02 does not name it. An
    // empty number has a message of its own.
    const struct
    {
        const char* Number;
        const char* Message;
    } cases[] = {
        {"", "No printer number: no test ticket was printed."},
        {"02", "There is no printer row 02: no test ticket was printed."},
        {"3", "There is no printer row 3: no test ticket was printed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Number);
        FPage.Messages().Messages.clear();
        Edit("nprinter_edit_", 1)->setText(c.Number);
        Find<QToolButton>("device_print_1")->click();
        EXPECT_EQ(std::vector<QString>{c.Message}, FPage.Messages().Messages);
    }
    EXPECT_EQ("(nothing printed)", Printed("saved"));
    EXPECT_EQ("(nothing printed)", Printed("unsaved"));
}

TEST_F(TestPrintTest, APrinterThatCannotBeOpenedReachesTheMessageBox)
{
    const std::string path = FDir.filePath("no-such-folder/printer").toStdString();
    Edit("printer_edit_", 1)->setText(QString::fromStdString(path));
    Edit("nprinter_edit_", 1)->setText("1");
    Find<QToolButton>("device_print_1")->click();
    // The expected text comes from printing on the same path directly, so the test follows the
    // wording of the error and checks that it reaches the user unchanged.
    const std::string expected = ErrorOf([&] { TDM_Comuns::PrintTicket(path, {"x"}); });
    // Without this guard a print that unexpectedly succeeded would be reported as a wrong message
    // instead of a wrong premise.
    ASSERT_NE("no error", expected);
    EXPECT_EQ(std::vector<QString>{QString::fromStdString(expected)}, FPage.Messages().Messages);
}

TEST_F(TestPrintTest, APrinterThatTakesNothingEndsInTheMessageBoxAndTheWindowGoesOn)
{
    // A FIFO nobody reads: opening it for writing would wait for a reader for good.
    const std::string fifo = FDir.filePath("offline").toStdString();
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    Edit("printer_edit_", 1)->setText(QString::fromStdString(fifo));
    Edit("nprinter_edit_", 1)->setText("1");
    Find<QToolButton>("device_print_1")->click();
    // The message is there as soon as the click returns, so the print has given up by then and
    // does not hold the window for good.
    EXPECT_EQ(std::vector<QString>{QString::fromStdString("Printer '" + fifo + "' did not accept the ticket within " +
                                                          std::to_string(PrinterAcceptTimeoutSeconds) + " s")},
              FPage.Messages().Messages);
    bool handled = false;
    // A queued call runs when events are processed and not at once, so the flag turns true only if
    // the window's thread gets back to its events. The flag is captured by reference and has to
    // live until then.
    QMetaObject::invokeMethod(
        &W(), [&] { handled = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(WaitUntil([&] { return handled; })) << "the window's events are handled again";
    W().Btn_DeviceToPrinter_Add->click();
    EXPECT_EQ(2, W().DeviceRowCount);
}

TEST_F(EditorsTest, AnAddedRowIsScrolledIntoViewWithItsFirstEditFocused)
{
    // The members are given as pointers, so the same steps run on both editors. The first edit of
    // a device row is the one for the printer number.
    const struct
    {
        const char* Name;
        QPushButton* TFMain::*Add;
        QScrollArea* TFMain::*Box;
        const char* Row;
        const char* First;
        int TFMain::*Count;
    } cases[] = {
        {"printer", &TFMain::Btn_TicketPrinters_Add, &TFMain::SB_TicketPrinters, "printer_", "printer_edit_",
         &TFMain::PrinterRowCount},
        {"device", &TFMain::Btn_DeviceToPrinter_Add, &TFMain::SB_DeviceToPrinter, "device_", "nprinter_edit_",
         &TFMain::DeviceRowCount},
    };
    ASSERT_TRUE(FPage.Open());
    W().resize(485, 620);
    FPage.Store(RegPrinters, "P1#%$#P2#%$#");
    StoreMapping("11#%$#12#%$#13#%$#", "1#%$#2#%$#3#%$#", "1#%$#2#%$#1#%$#", "A#%$#B#%$#C#%$#");
    // The lists were stored after the page had opened; this Cancel loads both of them, not just
    // the printers.
    W().Btn_TicketPrinters_Cancel->click();
    // The layout has to be finished before the click, or the scroll positions would be measured on
    // rows without their final place.
    Settle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QScrollArea* box = W().*c.Box;
        (W().*c.Add)->click();
        Settle();
        const int n = W().*c.Count;
        QWidget* row = Find<QFrame>(c.Row + QString::number(n));
        ASSERT_NE(nullptr, row);
        // Mapped to the viewport, the value already includes the scrolling: below 0 the row is cut
        // at the top, and beyond the viewport's height at the bottom.
        const int top = row->mapTo(box->viewport(), QPoint(0, 0)).y();
        EXPECT_GE(top, 0);
        EXPECT_LE(top + row->height(), box->viewport()->height()) << "from " << top;
        // Makes sure the box really had to scroll; with room for all the rows the two checks above
        // would prove nothing.
        EXPECT_GT(box->verticalScrollBar()->value(), 0) << "the rows before it are out of sight";
        EXPECT_EQ(0, box->horizontalScrollBar()->maximum()) << "the rows are cut at the right";
        // focusWidget names the child that holds the focus within the window, even if the window
        // itself is not the active one.
        EXPECT_EQ(Edit(c.First, n), W().focusWidget());
    }
    EXPECT_TRUE(SaveScreen(&W(), "application-rows-added"));
}

TEST_F(EditorsTest, Screens)
{
    ASSERT_TRUE(FPage.Open());
    W().resize(485, 620);
    Settle();
    EXPECT_TRUE(SaveScreen(&W(), "application-empty"));

    FPage.Store(RegPrinters, "\\\\print-server\\tickets#%$#/dev/usb/lp0#%$#");
    StoreMapping("542341360#%$#542341361#%$#", "1#%$#2#%$#", "1#%$#2#%$#",
                 "<CENTER>WELCOME\r\n{name}\r\n{DATETIME}\r\n<CUT>#%$#<LEFT>{user_id} {name}\r\n<CUT>#%$#");
    W().Btn_TicketPrinters_Cancel->click();
    QScrollBar* printers = W().SB_TicketPrinters->verticalScrollBar();
    // The scroll range is set when the layout runs, which is after the click, so the test waits
    // for it instead of reading it at once.
    EXPECT_TRUE(WaitUntil([&] { return printers->maximum() > 0; })) << "the second printer row is out of sight";
    Settle();
    EXPECT_TRUE(SaveScreen(&W(), "application-two-printers-two-devices"));

    // Rows beyond the panel's height are reached by scrolling.
    for (int i = 0; i < 4; ++i)
        W().Btn_DeviceToPrinter_Add->click();
    QScrollBar* bar = W().SB_DeviceToPrinter->verticalScrollBar();
    // Waits for the range of the longer list; setting the bar to its maximum before that would
    // leave it at the top.
    ASSERT_TRUE(WaitUntil([&] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum());
    // Two stored rows and four added ones make row 6 the last.
    QWidget* last = Find<QFrame>("device_6");
    const QPoint bottom = last->mapTo(W().SB_DeviceToPrinter->viewport(), QPoint(0, last->height()));
    // Scrolled to the end, the lower edge of the last row must lie inside the viewport, or part of
    // the row could never be reached.
    EXPECT_LE(bottom.y(), W().SB_DeviceToPrinter->viewport()->height());
}

} // namespace
