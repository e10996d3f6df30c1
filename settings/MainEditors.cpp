#include "settings/Main.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/APIRegistry.h"
#include "common/Comuns.h"
#include "common/Parameters.h"
#include "common/TicketFieldList.h"
#include "settings/Dialogs.h"
#include "settings/ErrorHandling.h"
#include "settings/Widgets.h"

void TMemoTicket::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The word selection of a plain double-click would move the caret to the word's end before the field is
    // inserted; the press before it has already put the caret where the user clicked.
    event->accept();
    emit DoubleClicked(this);
}

void TListBoxTicket::mouseDoubleClickEvent(QMouseEvent* event)
{
    QListWidget::mouseDoubleClickEvent(event);
    emit DoubleClicked(this);
}

namespace {

const QColor CaptionSaved{0x00, 0x00, 0x00};
const QColor CaptionUnsaved{0xFF, 0x00, 0x00};

/// The palette of a device row as the ticket rules fill it.
class TPaletteItems : public ITicketFieldList
{
public:
    explicit TPaletteItems(QListWidget* list) : FList(list) {}
    void Add(const std::string& text) override { FList->addItem(QString::fromStdString(text)); }

private:
    QListWidget* FList;
};

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string S(const QString& text)
{
    return text.toStdString();
}

// Builds the object name that ties a widget to its row: "printer_" and 3 give "printer_3".
// Creation and lookup must use the same prefix, or findChild returns null.
QString Numbered(const char* name, int n)
{
    return QString::fromLatin1(name) + QString::number(n);
}

void SetCaptionColour(QPushButton* button, const QColor& colour)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, colour);
    button->setPalette(palette);
}

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // The design's width, or wider where the font needs it: the caption keeps clear of the button's edges.
    button->setFixedSize(std::max(48, button->fontMetrics().horizontalAdvance(caption) + 16), 19);
    return button;
}

QToolButton* MakeRowButton(QWidget* parent, QStyle::StandardPixmap look, int width)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(parent->style()->standardIcon(look));
    button->setFixedWidth(width);
    return button;
}

/// A scroll box whose content stacks a header and then the rows from the top down.
QScrollArea* MakeRowBox(QWidget* panel, const QString& name, QWidget*& rows)
{
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto* box = new QScrollArea(panel);
    box->setObjectName(name);
    box->setFrameShape(QFrame::NoFrame);
    box->setWidgetResizable(true);
    // Created without a parent: setWidget below hands it to the scroll area, which then owns and
    // deletes it.
    rows = new QWidget;
    rows->setObjectName(name + "_rows");
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(5, 0, 5, 0);
    rowsLayout->setSpacing(4);
    // This stretch has to stay the last item, because PlaceRow inserts new rows directly before
    // it.
    rowsLayout->addStretch(1);
    box->setWidget(rows);
    panelLayout->addWidget(box);
    return box;
}

/// The green header of an editor with its Add, Save and Cancel buttons.
QLabel* MakeHeader(QWidget* rows, const QString& name, const QString& text, const QString& prefix, QPushButton*& add,
                   QPushButton*& save, QPushButton*& cancel)
{
    auto* header = new QLabel(text, rows);
    header->setObjectName(name);
    header->setFixedHeight(25);
    SetBold(header);
    SetTextColour(header, ColourGreen);
    // The label doubles as the container of the buttons, so the left margin is what keeps them off
    // its text: a caption 100 pixels wide gives max(120, 110) = 120, one of 130 gives 140.
    auto* bar = new QHBoxLayout(header);
    // The buttons stand after the caption even where the font makes it wider than the design's 120 pixels.
    bar->setContentsMargins(std::max(120, header->fontMetrics().horizontalAdvance(text) + 10), 3, 0, 3);
    bar->setSpacing(5);
    add = MakeButton(header, "Btn_" + prefix + "_Add", "Add");
    save = MakeButton(header, "Btn_" + prefix + "_Save", "Save");
    cancel = MakeButton(header, "Btn_" + prefix + "_Cancel", "Cancel");
    bar->addWidget(add);
    bar->addWidget(save);
    bar->addWidget(cancel);
    bar->addStretch(1);
    auto* rowsLayout = static_cast<QVBoxLayout*>(rows->layout());
    rowsLayout->insertSpacing(0, 5);
    rowsLayout->insertWidget(1, header);
    return header;
}

/// Shows `row` after the rows that `owner` holds, above the stretch that keeps them at the top.
void PlaceRow(QScrollArea* owner, QFrame* row)
{
    auto* layout = static_cast<QVBoxLayout*>(owner->widget()->layout());
    // With gap, header and stretch the count is 3, so the first row goes in at index 2 and the
    // next at index 3.
    layout->insertWidget(layout->count() - 1, row);
}

QFrame* FindRow(QWidget* rows, const QString& name)
{
    // Only direct children count, so a row that DetachRow has taken out is not found, and the
    // result is null for it.
    return rows->findChild<QFrame*>(name, Qt::FindDirectChildrenOnly);
}

QLineEdit* MakeInfoEdit(QWidget* info, QVBoxLayout* layout, const QString& name, const QString& prompt,
                        const QString& text, int maxLength)
{
    auto* edit = new QLineEdit(info);
    edit->setObjectName(name);
    edit->setPlaceholderText(prompt);
    // Typing and pasting take digits only; a stored text is shown as it is.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    // A maximum length below the stored text's would cut it, and a save without a change would store it cut: the
    // edit holds it whole, takes nothing more, and keeps the limit once the user has typed it down to that.
    edit->setMaxLength(std::max(maxLength, static_cast<int>(text.size())));
    edit->setText(text);
    if (edit->maxLength() > maxLength)
        QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, maxLength](const QString& typed) {
            if (typed.size() <= maxLength)
                edit->setMaxLength(maxLength);
        });
    layout->addWidget(edit);
    return edit;
}

/// The template as the memo shows it: one template line per memo line, whichever line break it was stored with.
QString TemplateForMemo(const QString& stored)
{
    QString text = stored;
    // The pairs go first: replacing single CRs before them would turn one CR LF into two line
    // breaks. "A\r\nB\rC" becomes "A\nB\nC".
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    return text;
}

/// The memo's lines joined by CR LF, the way the settings key stores a template.
std::string TemplateForStore(const QPlainTextEdit* memo)
{
    QString text = memo->toPlainText();
    text.replace('\n', "\r\n");
    return S(text);
}

/// The memo's lines as a string list takes them: an empty memo has none, a final line break adds no line.
std::vector<std::string> TemplateLines(const QPlainTextEdit* memo)
{
    // split returns one empty string for empty text, so the check below leaves no lines for it.
    // "A\n" gives A and an empty string, and the latter goes; of "A\n\n" one empty line stays.
    QStringList lines = memo->toPlainText().split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines)
        result.push_back(S(line));
    return result;
}

/// Nothing escapes the separator in a stored list, so an entry that holds it, or ends in its first three
/// characters (which the following separator completes), would read back as other entries and shift every later
/// one. The position of the first entry that would not read back as itself; entries.size() when all do.
std::size_t FirstUnreadable(const std::vector<std::string>& entries)
{
    const std::vector<std::string> readBack = SplitList(JoinList(entries));
    std::size_t i = 0;
    while (i < entries.size() && i < readBack.size() && readBack[i] == entries[i])
        ++i;
    return i;
}

/// Refuses the save when one of the parallel `lists` would not read back as it stands, naming the first such row
/// (`rows` gives each position's row number).
void RefuseUnreadable(std::initializer_list<const std::vector<std::string>*> lists, const std::vector<int>& rows,
                      const QString& kind)
{
    std::size_t first = rows.size();
    for (const std::vector<std::string>* list : lists)
        first = std::min(first, FirstUnreadable(*list));
    if (first < rows.size())
        throw std::runtime_error(S(kind + " row " + QString::number(rows[first]) + " holds \"" + ListSeparator +
                                   "\", which separates the stored entries: nothing was saved. Remove it first."));
}

} // namespace

// Makes the empty editors inside panels that must already exist, since they serve as parents. The
// click handlers are wrapped in ReportingErrors because some can throw: RefuseSeparator does so
// during a save.
void TFMain::BuildEditors()
{
    SB_TicketPrinters = MakeRowBox(P_TicketPrinters, "SB_TicketPrinters", FPrinterRows);
    L_TicketPrinters = MakeHeader(FPrinterRows, "L_TicketPrinters", "TICKET PRINTERS", "TicketPrinters",
                                  Btn_TicketPrinters_Add, Btn_TicketPrinters_Save, Btn_TicketPrinters_Cancel);
    SB_DeviceToPrinter = MakeRowBox(P_DeviceToPrinter, "SB_DeviceToPrinter", FDeviceRows);
    L_DeviceToPrinter = MakeHeader(FDeviceRows, "L_DeviceToPrinter", "DEVICE to PRINTER", "DeviceToPrinter",
                                   Btn_DeviceToPrinter_Add, Btn_DeviceToPrinter_Save, Btn_DeviceToPrinter_Cancel);
    // The captions' colours tell saved from unsaved, so they are set here rather than left to the style.
    SetCaptionColour(Btn_TicketPrinters_Save, CaptionSaved);
    SetCaptionColour(Btn_DeviceToPrinter_Save, CaptionSaved);

    connect(Btn_TicketPrinters_Add, &QPushButton::clicked, this,
            ReportingErrors([this] { Btn_TicketPrinters_AddClick(); }));
    connect(Btn_TicketPrinters_Save, &QPushButton::clicked, this,
            ReportingErrors([this] { Btn_TicketPrinters_SaveClick(); }));
    connect(Btn_TicketPrinters_Cancel, &QPushButton::clicked, this,
            ReportingErrors([this] { Btn_TicketPrinters_CancelClick(); }));
    connect(Btn_DeviceToPrinter_Add, &QPushButton::clicked, this,
            ReportingErrors([this] { Btn_DeviceToPrinter_AddClick(); }));
    connect(Btn_DeviceToPrinter_Save, &QPushButton::clicked, this,
            ReportingErrors([this] { Btn_DeviceToPrinter_SaveClick(); }));
    connect(Btn_DeviceToPrinter_Cancel, &QPushButton::clicked, this,
            ReportingErrors([this] { Btn_DeviceToPrinter_CancelClick(); }));
}

// Throws away the rows on screen and rebuilds both editors from the stored lists, whichever button
// asked for it. The new rows are numbered from 1 without gaps. It ends with both Save captions
// black and the page TI_aplicacio in front.
void TFMain::LoadPrintersAndDevices()
{
    // A number whose row was deleted gives null here, and deleting null does nothing. The rows go
    // before the counter is reset, because the counter is the only record of how far the names
    // run.
    for (int n = 1; n <= PrinterRowCount; ++n)
        delete FindRow(FPrinterRows, Numbered("printer_", n));
    PrinterRowCount = 0;
    for (int n = 1; n <= DeviceRowCount; ++n)
        delete FindRow(FDeviceRows, Numbered("device_", n));
    DeviceRowCount = 0;

    {
        TAPIRegistry reg(ConfigKey, true);
        for (const std::string& printer : SplitList(reg.ReadString(RegPrinters)))
            AddTicketPrinterRow(SB_TicketPrinters, Q(printer), 33);

        // These four lists run in parallel: entry i of each belongs to the same device. With three
        // devices and two stored tickets, the third row gets an empty template.
        const std::vector<std::string> devices = SplitList(reg.ReadString(RegDevices));
        const std::vector<std::string> tnakeys = SplitList(reg.ReadString(RegDevicesTnaKey));
        const std::vector<std::string> nprinters = SplitList(reg.ReadString(RegDevicesNPrinter));
        const std::vector<std::string> tickets = SplitList(reg.ReadString(RegDevicesTicket));
        // "devices" drives the rows; a shorter parallel list gives empty entries.
        auto entry = [](const std::vector<std::string>& list, std::size_t i) {
            return i < list.size() ? Q(list[i]) : QString();
        };
        for (std::size_t i = 0; i < devices.size(); ++i)
            AddDeviceToPrinterRow(SB_DeviceToPrinter, Q(devices[i]), entry(tnakeys, i), entry(nprinters, i),
                                  entry(tickets, i), 120);
        reg.CloseKey();
    }

    SetCaptionColour(Btn_TicketPrinters_Save, CaptionSaved);
    SetCaptionColour(Btn_DeviceToPrinter_Save, CaptionSaved);
    TC->setCurrentWidget(TI_aplicacio);
}

// Appends one printer row and marks nothing as changed. The number shown in the label is the one a
// device row refers to in its "Printer Num." field.
QFrame* TFMain::AddTicketPrinterRow(QScrollArea* owner, const QString& printer, int height)
{
    // The counter only grows until the next load, so a number freed by a deletion is not given out
    // again and no two rows share a name.
    const int n = ++PrinterRowCount;
    auto* row = new QFrame(owner->widget());
    row->setObjectName(Numbered("printer_", n));
    row->setFixedHeight(height);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 0, 0, 0);
    layout->setSpacing(0);

    auto* label = new QLabel(QString::number(n), row);
    label->setMinimumWidth(10);
    SetBold(label);
    auto* edit = new QLineEdit(printer, row);
    edit->setObjectName(Numbered("printer_edit_", n));
    edit->setPlaceholderText("printer name - \\\\ip\\name");
    auto* remove = MakeRowButton(row, QStyle::SP_TrashIcon, 35);
    remove->setObjectName(Numbered("printer_delete_", n));
    layout->addWidget(label);
    layout->addSpacing(5);
    layout->addWidget(edit, 1);
    layout->addSpacing(5);
    layout->addWidget(remove);
    PlaceRow(owner, row);

    // Attached only now, so that filling the row leaves the list saved.
    connect(edit, &QLineEdit::textChanged, this, ReportingErrors([this, edit] { TicketPrinters_Change(edit); }));
    connect(remove, &QToolButton::clicked, this,
            ReportingErrors([this, remove] { TicketPrinterRow_DeleteClick(remove); }));
    return row;
}

QFrame* TFMain::AddDeviceToPrinterRow(QScrollArea* owner, const QString& device, const QString& tnakey,
                                      const QString& nprinter, const QString& ticket, int height)
{
    const int n = ++DeviceRowCount;
    auto* row = new QFrame(owner->widget());
    row->setObjectName(Numbered("device_", n));
    row->setFixedHeight(height);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* info = new QFrame(row);
    info->setObjectName(Numbered("device_info_", n));
    info->setFixedWidth(120);
    auto* infoLayout = new QVBoxLayout(info);
    infoLayout->setContentsMargins(5, 3, 0, 0);
    infoLayout->setSpacing(3);
    QLineEdit* nprinterEdit =
        MakeInfoEdit(info, infoLayout, Numbered("nprinter_edit_", n), "Printer Num.", nprinter, 2);
    QLineEdit* tnakeyEdit = MakeInfoEdit(info, infoLayout, Numbered("tnakey_edit_", n), "Key Code", tnakey, 2);
    QLineEdit* deviceEdit = MakeInfoEdit(info, infoLayout, Numbered("device_edit_", n), "device id", device, 9);
    infoLayout->addStretch(1);
    auto* bar = new QFrame(info);
    bar->setFixedHeight(30);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(10, 0, 0, 10);
    barLayout->setSpacing(15);
    auto* print = MakeRowButton(bar, QStyle::SP_FileIcon, 20);
    print->setObjectName(Numbered("device_print_", n));
    print->setProperty("Tag", n);
    auto* remove = MakeRowButton(bar, QStyle::SP_TrashIcon, 20);
    remove->setObjectName(Numbered("device_delete_", n));
    barLayout->addWidget(print);
    barLayout->addWidget(remove);
    barLayout->addStretch(1);
    infoLayout->addWidget(bar);

    auto* palette = new TListBoxTicket(row);
    palette->setObjectName(Numbered("ticket_fields_", n));
    palette->setFixedWidth(140);
    TPaletteItems items(palette);
    TDM_Comuns::AddTicketFields(items);
    auto* memo = new TMemoTicket(row);
    memo->setObjectName(Numbered("ticket_edit_", n));
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // 200 wide at the design size; it gives a vertical scroll bar its room rather than the row being cut at
    // the right under it.
    memo->setMinimumWidth(200 - memo->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    memo->setPlainText(TemplateForMemo(ticket));
    memo->lbx = palette;
    palette->mm = memo;

    layout->addWidget(info);
    layout->addSpacing(5);
    layout->addWidget(palette);
    layout->addSpacing(5);
    layout->addWidget(memo, 1);
    PlaceRow(owner, row);

    // Attached only now, so that filling the row leaves the mapping saved.
    for (QLineEdit* edit : {nprinterEdit, tnakeyEdit, deviceEdit})
        connect(edit, &QLineEdit::textChanged, this, ReportingErrors([this, edit] { DeviceToPrinter_Change(edit); }));
    connect(memo, &QPlainTextEdit::textChanged, this, ReportingErrors([this, memo] { DeviceToPrinter_Change(memo); }));
    connect(memo, &TMemoTicket::DoubleClicked, this,
            [this, memo] { ReportingErrors([this, memo] { TicketField_DblClick(memo); })(); });
    connect(palette, &TListBoxTicket::DoubleClicked, this,
            [this, palette] { ReportingErrors([this, palette] { TicketField_DblClick(palette); })(); });
    connect(print, &QToolButton::clicked, this,
            ReportingErrors([this, print] { DeviceToPrinterRow_PrintClick(print); }));
    connect(remove, &QToolButton::clicked, this,
            ReportingErrors([this, remove] { DeviceToPrinterRow_DeleteClick(remove); }));
    return row;
}

void TFMain::Btn_TicketPrinters_AddClick()
{
    QFrame* row = AddTicketPrinterRow(SB_TicketPrinters, QString(), 33);
    ShowAddedRow(SB_TicketPrinters, row, row->findChild<QLineEdit*>(Numbered("printer_edit_", PrinterRowCount)));
}

void TFMain::Btn_DeviceToPrinter_AddClick()
{
    QFrame* row = AddDeviceToPrinterRow(SB_DeviceToPrinter, QString(), QString(), QString(), QString(), 120);
    ShowAddedRow(SB_DeviceToPrinter, row, row->findChild<QLineEdit*>(Numbered("nprinter_edit_", DeviceRowCount)));
}

void TFMain::ShowAddedRow(QScrollArea* owner, QFrame* row, QLineEdit* first)
{
    // A new row goes below the rows shown, mostly out of sight: lay the box out now, scroll the row into view
    // (its top first when the box is lower than the row) and let the user type into it at once.
    // A layout would show the row only once the event loop turns; shown now, it counts in the box's size.
    row->show();
    QEvent layoutRequest(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(owner, &layoutRequest);
    QScrollBar* bar = owner->verticalScrollBar();
    const int top = row->mapTo(owner->widget(), QPoint(0, 0)).y();
    const int bottom = top + row->height();
    const int visible = owner->viewport()->height();
    if (bottom > bar->value() + visible)
        bar->setValue(std::min(top, bottom - visible));
    if (top < bar->value())
        bar->setValue(top);
    SB->ensureWidgetVisible(first, 0, 0);
    first->setFocus();
}

void TFMain::Btn_TicketPrinters_CancelClick()
{
    LoadPrintersAndDevices();
}

void TFMain::Btn_DeviceToPrinter_CancelClick()
{
    LoadPrintersAndDevices();
}

void TFMain::Btn_TicketPrinters_SaveClick()
{
    std::vector<std::string> printers;
    std::vector<int> rows;
    for (int n = 1; n <= PrinterRowCount; ++n) {
        const QFrame* row = FindRow(FPrinterRows, Numbered("printer_", n));
        if (row == nullptr)
            continue;
        const QString printer = row->findChild<QLineEdit*>(Numbered("printer_edit_", n))->text();
        if (printer.trimmed().isEmpty())
            continue;
        printers.push_back(S(printer));
        rows.push_back(n);
    }
    RefuseUnreadable({&printers}, rows, "Printer");
    TAPIRegistry::SetString(ConfigKey, RegPrinters, JoinList(printers));
    SetCaptionColour(Btn_TicketPrinters_Save, CaptionSaved);
    LoadPrintersAndDevices();
}

void TFMain::Btn_DeviceToPrinter_SaveClick()
{
    std::vector<std::string> devices;
    std::vector<std::string> tnakeys;
    std::vector<std::string> nprinters;
    std::vector<std::string> tickets;
    std::vector<int> rows;
    for (int n = 1; n <= DeviceRowCount; ++n) {
        const QFrame* row = FindRow(FDeviceRows, Numbered("device_", n));
        if (row == nullptr)
            continue;
        const QFrame* info = row->findChild<QFrame*>(Numbered("device_info_", n));
        const QString device = info->findChild<QLineEdit*>(Numbered("device_edit_", n))->text();
        if (device.trimmed().isEmpty())
            continue;
        devices.push_back(S(device));
        tnakeys.push_back(S(info->findChild<QLineEdit*>(Numbered("tnakey_edit_", n))->text()));
        nprinters.push_back(S(info->findChild<QLineEdit*>(Numbered("nprinter_edit_", n))->text()));
        tickets.push_back(TemplateForStore(row->findChild<TMemoTicket*>(Numbered("ticket_edit_", n))));
        rows.push_back(n);
    }
    RefuseUnreadable({&devices, &tnakeys, &nprinters, &tickets}, rows, "Device");
    {
        TAPIRegistry reg(ConfigKey, true);
        reg.WriteString(RegDevices, JoinList(devices));
        reg.WriteString(RegDevicesTnaKey, JoinList(tnakeys));
        reg.WriteString(RegDevicesNPrinter, JoinList(nprinters));
        reg.WriteString(RegDevicesTicket, JoinList(tickets));
        reg.CloseKey();
    }
    SetCaptionColour(Btn_DeviceToPrinter_Save, CaptionSaved);
}

void TFMain::TicketPrinters_Change(QObject* /*Sender*/)
{
    SetCaptionColour(Btn_TicketPrinters_Save, CaptionUnsaved);
}

void TFMain::DeviceToPrinter_Change(QObject* /*Sender*/)
{
    SetCaptionColour(Btn_DeviceToPrinter_Save, CaptionUnsaved);
}

void TFMain::DetachRow(QFrame* row)
{
    // The clicked button belongs to the row, so the row is only released once the click has been handled; out
    // of the editor at once, so no lookup by name finds it any more.
    row->hide();
    row->setParent(nullptr);
    // Drops entries whose rows Qt has deleted since, so the list holds only rows still waiting;
    // CloseApplicationPage deletes those.
    std::erase_if(FDetachedRows, [](const QPointer<QFrame>& released) { return released.isNull(); });
    FDetachedRows.emplace_back(row);
    row->deleteLater();
}

void TFMain::TicketPrinterRow_DeleteClick(QObject* Sender)
{
    // The button sits directly in the row. It stays alive after the detach, as deleteLater acts
    // only once control is back in the event loop, so Sender can still be passed on.
    DetachRow(qobject_cast<QFrame*>(Sender->parent()));
    TicketPrinters_Change(Sender);
}

void TFMain::DeviceToPrinterRow_DeleteClick(QObject* Sender)
{
    DetachRow(qobject_cast<QFrame*>(Sender->parent()->parent()->parent()));
    DeviceToPrinter_Change(Sender);
}

// Prints a test ticket from what is on screen, saved or not: the template in this row and the
// printer name in the row whose number this row gives.
void TFMain::DeviceToPrinterRow_PrintClick(QObject* Sender)
{
    const int n = Sender->property("Tag").toInt();
    const QObject* row = Sender->parent()->parent()->parent();
    const auto* memo = row->findChild<TMemoTicket*>(Numbered("ticket_edit_", n));
    const QString p = row->findChild<QLineEdit*>(Numbered("nprinter_edit_", n))->text();
    // The number is matched as text: "2" finds "printer_2", while an empty field or the number of
    // a deleted row finds nothing and leads to the message.
    const QFrame* printerRow = FindRow(FPrinterRows, "printer_" + p);
    const QLineEdit* printer = printerRow != nullptr ? printerRow->findChild<QLineEdit*>("printer_edit_" + p) : nullptr;
    if (printer == nullptr) {
        Dialogs().ShowMessage(this, p.isEmpty() ? QString("No printer number: no test ticket was printed.")
                                                : "There is no printer row " + p + ": no test ticket was printed.");
        return;
    }
    TDM_Comuns::PrintTicket(S(printer->text()), TemplateLines(memo));
}

// Inserts the selected ticket field at the memo's caret, whether the double-click came from the
// memo or from the list. The insertion raises textChanged, which turns the Save caption red.
void TFMain::TicketField_DblClick(QObject* Sender)
{
    TMemoTicket* memo = nullptr;
    TListBoxTicket* palette = nullptr;
    if (Sender->metaObject() == &TMemoTicket::staticMetaObject) {
        memo = static_cast<TMemoTicket*>(Sender);
        palette = memo->lbx;
    } else if (Sender->metaObject() == &TListBoxTicket::staticMetaObject) {
        palette = static_cast<TListBoxTicket*>(Sender);
        memo = palette->mm;
    }
    if (memo == nullptr || palette == nullptr)
        return;
    const QListWidgetItem* item = palette->currentItem();
    // A list can keep a current item that is no longer selected, so both are tested.
    if (item == nullptr || !item->isSelected())
        return;
    QTextCursor caret = memo->textCursor();
    // insertText replaces a selection, so dropping it first keeps the marked text. With the caret
    // at 3 in "abcdef", the field "X" gives "abcXdef" and the caret at 4, so a second double-click
    // in the list inserts after it.
    caret.clearSelection();
    caret.insertText(item->text());
    memo->setTextCursor(caret);
    memo->setFocus();
}
