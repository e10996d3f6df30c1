// The component settings rows of TFAppConfig: titled panels whose controls each write one value of the
// settings key at every change.
#include "settings/AppConfig.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <stdexcept>

#include "common/APIRegistry.h"
#include "common/Crypt.h"
#include "common/Parameters.h"
#include "platform/error/PlainError.h"
#include "settings/Dialogs.h"
#include "settings/ErrorHandling.h"
#include "settings/Widgets.h"

namespace {

// Dynamic property holding the name of the settings value a control stands for. The shared change
// handlers have only the sender to go by, so a control without it could not be written back to its
// value.
constexpr const char* TagStringProperty = "TagString";
// Dynamic property of the time edits: the lowest time they accept, in minutes after midnight.
constexpr const char* TagProperty = "Tag";
// Exclusive upper bound for a stored time: 1439 (23:59) is the last minute accepted, 1440 is not.
constexpr int MinutesPerDay = 24 * 60;

// Reads the bytes as UTF-8. toStdString gives UTF-8 back, so value names and texts survive the way
// into a control and out again.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string TagString(QObject* control)
{
    return control->property(TagStringProperty).toString().toStdString();
}

// Times are stored as whole minutes and seconds are dropped: 07:45 becomes 7 * 60 + 45 = 465.
int MinuteOfDay(const QTime& time)
{
    return time.hour() * 60 + time.minute();
}

// Inverse of MinuteOfDay: 465 gives 465 / 60 = 7 and 465 % 60 = 45, so 07:45. The caller must keep
// the minute within 0 to 1439, because QTime is invalid outside a day.
QTime TimeOfMinute(int minute)
{
    return QTime(minute / 60, minute % 60);
}

} // namespace

// Makes a titled panel that is owned by the scroll area's inner widget but not yet in its layout.
// It stays hidden until AddRow places it, so a half-filled row is not seen. FPanelSettings holds
// only a guarded pointer, which turns null when the panel is destroyed.
QFrame* TFAppConfig::Panel_Afegir(QScrollArea* lb, const std::string& descripcio, float height)
{
    auto* panel = new QFrame(lb->widget());
    panel->setObjectName(Q(descripcio));
    panel->hide();
    panel->setFixedHeight(qRound(height));
    auto* title = new QLabel(Q(descripcio).toUpper(), panel);
    title->setObjectName("title");
    title->setGeometry(16, 0, 460, 25);
    SetBold(title);
    SetTextColour(title, ColourGreen);
    FPanelSettings.emplace_back(panel);
    return panel;
}

void TFAppConfig::AddRow(QFrame* panel)
{
    // Before the closing stretch, so rows stack from the top in the order built.
    FRowsLayout->insertWidget(FRowsLayout->count() - 1, panel);
    // Undoes the hide of Panel_Afegir, once the panel has its place.
    panel->show();
}

int TFAppConfig::PlaceFieldLabel(QFrame* panel, const std::string& label, int& x, int y, int width, bool always)
{
    // A label wider than its field's design width (a wider font than the design's) moves the later fields of its
    // line to the right by as much, so that no label runs into the next one.
    const QByteArray overflowName = "FieldOverflow." + QByteArray::number(y);
    const int overflow = panel->property(overflowName.constData()).toInt();
    x += overflow;
    if (label.empty() && !always)
        return y;
    const QLabel* made = MakeLabel(panel, Q(label), Q(label), QRect(x, y, width, 17));
    panel->setProperty(overflowName.constData(), overflow + made->width() - width);
    return y + 18;
}

// Ties an edit to one settings value: loads it, then saves every later change. Echo mode and
// maximum length must be set before the call, since the first decides whether the stored text is
// decoded and the second cuts whatever text is set here.
void TFAppConfig::BindEdit(TAPIRegistry& reg, QLineEdit* edit, const std::string& name, const std::string& defaultText)
{
    edit->setObjectName(Q(name));
    edit->setProperty(TagStringProperty, Q(name));
    // An empty result counts as nothing stored, so a field the user has cleared gets its default
    // again the next time the row is built.
    std::string stored = reg.ReadString(name);
    if (edit->echoMode() == QLineEdit::Password && !stored.empty())
        stored = TCrypt::DecodePWDEx(stored, PWDSecurityString());
    // Set before the handler is connected, so that loading a value does not write it straight
    // back.
    edit->setText(Q(stored));
    // textChanged also fires for text set by the program, unlike textEdited; the default below
    // depends on that to reach the settings key.
    connect(edit, &QLineEdit::textChanged, this, ReportingErrors([this, edit] { Field_ChangeTracking(edit); }));
    // A default set here passes through the change handler, so it is written at once.
    if (edit->text().isEmpty())
        edit->setText(Q(defaultText));
}

QLineEdit* TFAppConfig::Field_Afegir(TAPIRegistry& reg, QFrame* panel, const std::string& name,
                                     const std::string& label, const std::string& defaultText, int x, int y, int width,
                                     bool password)
{
    const int controlY = PlaceFieldLabel(panel, label, x, y, width, false);
    auto* edit = new QLineEdit(panel);
    edit->setGeometry(x, controlY, width, 22);
    // Has to come before BindEdit, which recognises a password by the echo mode and decodes it.
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    BindEdit(reg, edit, name, defaultText);
    return edit;
}

TEditNumeric* TFAppConfig::FieldNumeric_Afegir(TAPIRegistry& reg, QFrame* panel, const std::string& name,
                                               const std::string& label, const std::string& defaultText, int x, int y,
                                               int width, bool password, int maxLength)
{
    const int controlY = PlaceFieldLabel(panel, label, x, y, width, false);
    auto* edit = new TEditNumeric(panel);
    edit->setGeometry(x, controlY, width, 22);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    // 0 means no limit: Qt's own default then.
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    // The length limit is already in force here, so it applies to the stored text and the default
    // as well as to typing.
    BindEdit(reg, edit, name, defaultText);
    return edit;
}

// Builds a time edit stored as minutes after midnight. The label space is always reserved, so the
// control sits at y + 18 even when the label is empty. The minimum is enforced by FieldTime_Change
// and not by the edit itself, which is why it travels along as a property.
QTimeEdit* TFAppConfig::FieldTime_Afegir(TAPIRegistry& reg, QFrame* panel, const std::string& name,
                                         const std::string& label, int x, int y, int width, const QTime& defaultTime,
                                         const QTime& minimumTime)
{
    PlaceFieldLabel(panel, label, x, y, width, true);
    auto* edit = new QTimeEdit(panel);
    edit->setObjectName(Q(name));
    edit->setGeometry(x, y + 18, width, 22);
    edit->setDisplayFormat("HH:mm");
    edit->setProperty(TagStringProperty, Q(name));
    edit->setProperty(TagProperty, MinuteOfDay(minimumTime));

    // Stays true when the read raises an error or gives a number outside the day, such as -1 or
    // 1440; in both cases the default replaces the value.
    bool missing = true;
    try {
        const std::int32_t stored = reg.ReadInteger(name);
        if (stored >= 0 && stored < MinutesPerDay) {
            edit->setTime(TimeOfMinute(stored));
            missing = false;
        }
    } catch (const std::exception&) {
    }
    // Connected after the stored time is shown, so loading writes nothing, and before the default
    // is set, so that the default does get written.
    connect(edit, &QTimeEdit::timeChanged, this, ReportingErrors([this, edit] { FieldTime_Change(edit); }));
    if (missing) {
        // A new edit shows 00:00, and setting the time it already shows raises no change: write it then.
        const bool changes = edit->time() != defaultTime;
        edit->setTime(defaultTime);
        if (!changes)
            FieldTime_Change(edit);
    }
    return edit;
}

// The button's caption is the path itself: it shows the value, and the click handlers start the
// chooser from it. Reading and writing go through the static calls of TAPIRegistry, so the open
// key passed in is not needed.
QPushButton* TFAppConfig::FieldOpenDialog_Afegir(TAPIRegistry& /*reg*/, QFrame* panel, const std::string& name,
                                                 const std::string& defaultPath, int x, int y, int width,
                                                 TOpenDialog_File_or_Directory kind)
{
    auto* button = new TWrappingButton(panel);
    button->setObjectName(Q(name));
    button->setGeometry(x, y, width, 38);
    button->setProperty(TagStringProperty, Q(name));
    if (kind == TOpenDialog_File_or_Directory::OD_File)
        connect(button, &QPushButton::clicked, this, ReportingErrors([this, button] { FieldOpenFile_Click(button); }));
    else
        connect(button, &QPushButton::clicked, this,
                ReportingErrors([this, button] { FieldOpenDirectory_Click(button); }));
    button->setText(Q(TAPIRegistry::GetString(ConfigKey, name)));
    if (button->text().isEmpty()) {
        button->setText(Q(defaultPath));
        // One level only; a folder that cannot be made is left to the chooser.
        QDir().mkdir(Q(defaultPath));
        // Changing the caption triggers no handler, so the default is written explicitly.
        TAPIRegistry::SetString(ConfigKey, name, defaultPath);
    }
    return button;
}

// Offers the pieces of `choices`, separated by semicolons, and selects the one equal to the stored
// text. "A;B;" gives three entries, the last one empty, and that one is selected when the stored
// text is empty.
QComboBox* TFAppConfig::FieldComboBox_Afegir(TAPIRegistry& reg, QFrame* panel, const std::string& name,
                                             const std::string& label, const std::string& choices, int x, int y,
                                             int width)
{
    const int controlY = PlaceFieldLabel(panel, label, x, y, width, false);
    auto* combo = new QComboBox(panel);
    combo->setObjectName(Q(name));
    combo->setGeometry(x, controlY, width, 22);
    combo->setProperty(TagStringProperty, Q(name));
    const QString stored = Q(reg.ReadString(name));
    // -1 means no selection: a stored text that matches no choice leaves the box blank and the
    // stored value untouched until the user picks something.
    int selected = -1;
    // Every piece is a choice, empty ones too; the last equal one ends selected.
    for (const QString& choice : Q(choices).split(';')) {
        combo->addItem(choice);
        if (choice == stored)
            selected = combo->count() - 1;
    }
    // Needed even for -1, because Qt selects the first item by itself when it is added to an empty
    // box. It runs before the connection, so the initial selection is not written.
    combo->setCurrentIndex(selected);
    connect(combo, &QComboBox::currentIndexChanged, this,
            ReportingErrors([this, combo] { FieldComboBox_Change(combo); }));
    return combo;
}

// Writes the whole text at each change, so typing "root" writes four times. The sender must be a
// QLineEdit that carries its value name.
void TFAppConfig::Field_ChangeTracking(QObject* Sender)
{
    WithPlainErrors([&] {
        auto* edit = qobject_cast<QLineEdit*>(Sender);
        std::string text = edit->text().toStdString();
        // Mirrors the decoding in BindEdit: same echo mode test, same security string. Changing
        // one side alone makes stored passwords unreadable.
        if (edit->echoMode() == QLineEdit::Password)
            text = TCrypt::EncodePWDEx(text, PWDSecurityString(), 0, 5);
        // Opens the key anew, because the one BuildRow used is closed by the time the user edits.
        // While a default is being set during the build, both are open at once.
        TAPIRegistry reg(ConfigKey, true);
        reg.WriteString(TagString(edit), text);
        reg.CloseKey();
    });
}

// Raises a time below the minimum, then stores it. With a minimum of 1 and 00:00 entered, the edit
// is set to 00:01; the nested run finds 1 < 1 false and writes 1, which ends the recursion, and
// the outer run then writes the same 1 again.
void TFAppConfig::FieldTime_Change(QObject* Sender)
{
    WithPlainErrors([&] {
        auto* edit = qobject_cast<QTimeEdit*>(Sender);
        const int minimum = edit->property(TagProperty).toInt();
        // Setting the minimum runs this handler again, which writes it.
        if (MinuteOfDay(edit->time()) < minimum)
            edit->setTime(TimeOfMinute(minimum));
        TAPIRegistry reg(ConfigKey, true);
        // Reads the edit again instead of reusing the earlier time, which the correction above may
        // have replaced.
        reg.WriteInteger(TagString(edit), MinuteOfDay(edit->time()));
        reg.CloseKey();
    });
}

void TFAppConfig::FieldOpenFile_Click(QObject* Sender)
{
    WithPlainErrors([&] {
        auto* button = qobject_cast<QPushButton*>(Sender);
        const QString text = button->text();
        // Splits the caption into the chooser's starting folder and file name: "/data/in/list.txt"
        // gives "/data/in" and "list.txt". Without a slash the whole text is the file name and the
        // folder is empty.
        const qsizetype slash = text.lastIndexOf('/');
        const QString folder = slash >= 0 ? text.left(slash) : QString();
        const QString file = slash >= 0 ? text.mid(slash + 1) : text;
        // An empty optional means nothing was chosen; caption and stored value then stay as they
        // were.
        if (const std::optional<QString> chosen = Dialogs().ChooseFile(this, folder, file, "All Files (*)")) {
            button->setText(*chosen);
            TAPIRegistry::SetString(ConfigKey, TagString(button), chosen->toStdString());
        }
    });
}

void TFAppConfig::FieldOpenDirectory_Click(QObject* Sender)
{
    WithPlainErrors([&] {
        auto* button = qobject_cast<QPushButton*>(Sender);
        if (const std::optional<QString> chosen = Dialogs().ChooseFolder(this, "Select Directory", button->text())) {
            button->setText(*chosen);
            TAPIRegistry::SetString(ConfigKey, TagString(button), chosen->toStdString());
        }
    });
}

// Stores the text and not the index, matching how FieldComboBox_Afegir finds the selection again,
// so choices can be reordered without changing what is selected.
void TFAppConfig::FieldComboBox_Change(QObject* Sender)
{
    WithPlainErrors([&] {
        auto* combo = qobject_cast<QComboBox*>(Sender);
        TAPIRegistry::SetString(ConfigKey, TagString(combo), combo->currentText().toStdString());
    });
}

// Common frame of the rows. `fields` runs before this method returns, so callers may capture their
// arguments by reference. If it raises an error, AddRow is not reached: the panel stays hidden and
// outside the layout, though it is already listed in FPanelSettings.
void TFAppConfig::BuildRow(const std::string& descripcio, float height,
                           const std::function<void(TAPIRegistry&, QFrame*)>& fields)
{
    WithPlainErrors([&] {
        TAPIRegistry reg(ConfigKey, true);
        QFrame* panel = Panel_Afegir(LB_components, descripcio, height);
        fields(reg, panel);
        AddRow(panel);
        reg.CloseKey();
    });
}

// Row with a start time and a repeat interval, each stored under `nom` plus its suffix. The
// defaults count only while no usable value is stored.
void TFAppConfig::TimerPeriodically_Afegir(const std::string& nom, const std::string& descripcio,
                                           int def_repeat_each_hour, int def_repeat_each_minute)
{
    BuildRow(descripcio, 76, [&](TAPIRegistry& reg, QFrame* panel) {
        FieldTime_Afegir(reg, panel, nom + SuffixTimerPeriodicallyStartTime, "Start Time (hh:mm)", 16, 22, 105,
                         QTime(0, 0), QTime(0, 0));
        // The minimum of 00:01 keeps a zero interval from being entered: a default of 0 hours and
        // 0 minutes ends up stored as 1.
        FieldTime_Afegir(reg, panel, nom + SuffixTimerPeriodicallyRepetitions, "Repeat each", 128, 22, 105,
                         QTime(def_repeat_each_hour, def_repeat_each_minute), QTime(0, 1));
        // Written at every build, so the description given by the caller replaces any stored one.
        reg.WriteString(nom + SuffixTimerPeriodicallyDescripcio, descripcio);
    });
}

void TFAppConfig::XData_Afegir(const std::string& nom, const std::string& descripcio, const std::string& sub_url,
                               int control_interval_seg, bool localhost)
{
    BuildRow(descripcio, 73, [&](TAPIRegistry& reg, QFrame* panel) {
        // The default is stored once and then kept: if the machine's address changes later, the
        // field still shows the earlier one until the user edits it.
        Field_Afegir(reg, panel, nom + SuffixXDataIp, "IP", localhost ? "127.0.0.1" : LocalIPAddress(), 16, 22, 105,
                     false);
        MakeLabel(panel, "separator", ":", QRect(124, 42, 42, 17));
        FieldNumeric_Afegir(reg, panel, nom + SuffixXDataPort, "Port", localhost ? "8989" : "2001", 129, 22, 40, false,
                            0);
        // These values have no control on the row. They are written at every build, so the
        // caller's arguments win over what the key held.
        reg.WriteString(nom + SuffixXDataDescripcio, descripcio);
        reg.WriteString(nom + SuffixXDataUrl, sub_url);
        reg.WriteInteger(nom + SuffixXDataControlIntervalSeg, control_interval_seg);
    });
}

// Variant for a database source: adds an editable user and password, while type, name and port of
// the database come from the caller and are not shown.
void TFAppConfig::XData_Afegir(const std::string& nom, const std::string& descripcio, const std::string& sub_url,
                               const std::string& database_type, const std::string& database_name,
                               const std::string& database_port, int control_interval_seg)
{
    BuildRow(descripcio, 73, [&](TAPIRegistry& reg, QFrame* panel) {
        Field_Afegir(reg, panel, nom + SuffixXDataIp, "IP", LocalIPAddress(), 16, 22, 105, false);
        MakeLabel(panel, "separator", ":", QRect(124, 42, 42, 17));
        FieldNumeric_Afegir(reg, panel, nom + SuffixXDataPort, "Port", "2001", 129, 22, 40, false, 0);
        Field_Afegir(reg, panel, nom + SuffixXDataDatabaseUser, "Database User", "root", 176, 22, 129, false);
        // With an empty default nothing is written at build time; the value first appears when the
        // user types. The `true` masks the text and makes it stored encoded.
        Field_Afegir(reg, panel, nom + SuffixXDataDatabasePassword, "Database Password", "", 312, 22, 129, true);
        reg.WriteString(nom + SuffixXDataDescripcio, descripcio);
        reg.WriteString(nom + SuffixXDataUrl, sub_url);
        reg.WriteInteger(nom + SuffixXDataControlIntervalSeg, control_interval_seg);
        reg.WriteString(nom + SuffixXDataDatabaseType, database_type);
        reg.WriteString(nom + SuffixXDataDatabaseName, database_name);
        reg.WriteString(nom + SuffixXDataDatabasePort, database_port);
    });
}

// Row with a single interval, at least one minute long; a default of 00:00 is raised to 00:01 by
// FieldTime_Change and stored that way.
void TFAppConfig::TimerRepeatedly_Afegir(const std::string& nom, const std::string& descripcio,
                                         int def_repeat_freq_hour, int def_repeat_freq_minute)
{
    BuildRow(descripcio, 76, [&](TAPIRegistry& reg, QFrame* panel) {
        FieldTime_Afegir(reg, panel, nom + SuffixTimerRepeatedlyFrequency, "Frequency (hh:mm)", 16, 22, 105,
                         QTime(def_repeat_freq_hour, def_repeat_freq_minute), QTime(0, 1));
        reg.WriteString(nom + SuffixTimerRepeatedlyDescripcio, descripcio);
    });
}

// Leaves the panel hidden and unplaced, unlike BuildRow, and opens no settings key; the row
// appears only after the caller passes it to AddRow.
QFrame* TFAppConfig::API_Panel(const std::string& descripcio, float h)
{
    QFrame* panel = nullptr;
    WithPlainErrors([&] { panel = Panel_Afegir(LB_components, descripcio, h); });
    return panel;
}

void TFAppConfig::API_BasicAuthenticator(const std::string& nom, const std::string& descripcio,
                                         const std::string& tipus)
{
    // Extra height for the type box, also used to shift the fields below it. With types the panel
    // is 116 + 43 = 159 high and the URL moves from y 22 to 65; without them there is neither box
    // nor gap.
    const int d = tipus.empty() ? 0 : 43;
    BuildRow(descripcio, static_cast<float>(116 + d), [&](TAPIRegistry& reg, QFrame* panel) {
        if (!tipus.empty())
            FieldComboBox_Afegir(reg, panel, nom + SuffixApiType, "Type", tipus, 16, 22, 150);
        Field_Afegir(reg, panel, nom + SuffixApiUrl, "URL", "https://", 16, 22 + d, 289, false);
        Field_Afegir(reg, panel, nom + SuffixApiBasicAuthUsername, "Username", "", 16, 66 + d, 105, false);
        Field_Afegir(reg, panel, nom + SuffixApiBasicAuthPassword, "Password", "", 128, 66 + d, 177, true);
    });
}

// `tipus` is accepted but has no effect here: no type box is made, so the height is fixed.
void TFAppConfig::API_OAuth2(const std::string& nom, const std::string& descripcio, const std::string& /*tipus*/)
{
    BuildRow(descripcio, 159, [&](TAPIRegistry& reg, QFrame* panel) {
        Field_Afegir(reg, panel, nom + SuffixApiUrl, "URL", "https://", 16, 22, 289, false);
        Field_Afegir(reg, panel, nom + SuffixApiOAuth2GrantType, "Grant Type", "", 315, 22, 149, false);
        Field_Afegir(reg, panel, nom + SuffixApiOAuth2ClientId, "Client Id.", "", 16, 66, 448, false);
        // Masked like a password, and therefore encoded in the settings key; the other three
        // fields are stored as plain text.
        Field_Afegir(reg, panel, nom + SuffixApiOAuth2ClientSecret, "Client Secret", "", 16, 109, 448, true);
    });
}

// `nom` is the complete value name here, with no suffix added. The empty label puts the edit
// directly at y 22, which is why the row is lower than the labelled ones.
void TFAppConfig::API_Field(const std::string& nom, const std::string& descripcio, const std::string& defaultText)
{
    BuildRow(descripcio, 55, [&](TAPIRegistry& reg, QFrame* panel) {
        Field_Afegir(reg, panel, nom, "", defaultText, 16, 22, 289, false);
    });
}

// As API_Field, but typing is limited to digits. A `max_length` of 0 or less sets no limit; a
// positive one also cuts the default text.
void TFAppConfig::API_FieldNumeric(const std::string& nom, const std::string& descripcio,
                                   const std::string& defaultText, int max_length)
{
    BuildRow(descripcio, 55, [&](TAPIRegistry& reg, QFrame* panel) {
        FieldNumeric_Afegir(reg, panel, nom, "", defaultText, 16, 22, 289, false, max_length);
    });
}

// The value name is `nom` without a suffix. The height leaves room for the 38 pixel button, which
// spans y 22 to 60 so that a long path can wrap.
void TFAppConfig::API_OpenDialogField(const std::string& nom, const std::string& descripcio,
                                      const std::string& defaultPath, TOpenDialog_File_or_Directory open_dialog)
{
    BuildRow(descripcio, 72, [&](TAPIRegistry& reg, QFrame* panel) {
        FieldOpenDialog_Afegir(reg, panel, nom, defaultPath, 16, 22, 289, open_dialog);
    });
}
