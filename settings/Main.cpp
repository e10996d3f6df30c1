/*
 * Builds the settings window as a stack of two pages and moves the user between them. The
 * constructor creates all widgets, connects the buttons and then runs FormCreate, which fills in
 * the start-up state and restores the stored panel heights. Closing the window writes those
 * heights back under the same names before the configuration frame closes down. Button clicks and
 * closing run inside ReportingErrors, so an error there ends in a message box.
 */
#include "settings/Main.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cfloat>
#include <cmath>

#include "common/APIRegistry.h"
#include "common/Parameters.h"
#include "settings/AppConfig.h"
#include "settings/ErrorHandling.h"
#include "settings/Splitter.h"
#include "settings/Widgets.h"

namespace {

QFrame* MakePanel(QWidget* parent, const QString& name)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    return panel;
}

// The settings symbol of the application page's header: a cog wheel.
QIcon SettingsIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves the origin to the middle of the 32 by 32 pixmap, so the teeth can be rotated about the
    // wheel's centre.
    painter.translate(16, 16);
    QPainterPath wheel;
    wheel.setFillRule(Qt::OddEvenFill);
    // Each tooth is 7 wide and spans 7 to 15 from the centre, so it stands 4.5 out of the disc of
    // radius 10.5; eight steps of 45 degrees close the circle.
    for (int tooth = 0; tooth < 8; ++tooth) {
        QPainterPath t;
        t.addRect(QRectF(-3.5, -15, 7, 8));
        wheel.addPath(QTransform().rotate(45.0 * tooth).map(t));
    }
    wheel.addEllipse(QPointF(0, 0), 10.5, 10.5);
    wheel = wheel.simplified();
    QPainterPath hole;
    hole.addEllipse(QPointF(0, 0), 4.5, 4.5);
    painter.fillPath(wheel.subtracted(hole), QColor(0x50, 0x50, 0x50));
    return QIcon(pixmap);
}

// A stored height counts only when a single-precision height can hold it.
bool UsableHeight(double value)
{
    // Checked while still a double, because converting a value outside float's range is undefined.
    // Negative values pass here and become 0 in SetPanelHeight.
    return std::isfinite(value) && std::fabs(value) <= FLT_MAX;
}

// Clamps before rounding, so the result is a height Qt accepts: -5 gives 0, 92.5 gives 93. A panel
// that is not fixed is only resized, since a fixed height would stop it from stretching with the
// page.
void SetPanelHeight(QFrame* panel, float height, bool fixed)
{
    const int pixels = static_cast<int>(std::lround(std::clamp(height, 0.0F, float(QWIDGETSIZE_MAX))));
    if (fixed)
        panel->setFixedHeight(pixels);
    else
        panel->resize(panel->width(), pixels);
}

} // namespace

TFMain::TFMain(QWidget* parent) : QWidget(parent)
{
    setObjectName("FMain");
    resize(640, 462);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    TC = new QStackedWidget(this);
    TC->setObjectName("TC");
    layout->addWidget(TC);

    // Made without a parent; adding it to the stack below hands over ownership.
    TI_config = new QWidget;
    TI_config->setObjectName("TI_config");
    auto* configLayout = new QVBoxLayout(TI_config);
    configLayout->setContentsMargins(0, 0, 0, 0);
    FAppConfig = new TFAppConfig(TI_config);
    configLayout->addWidget(FAppConfig);
    TC->addWidget(TI_config);

    TI_aplicacio = new QWidget;
    TI_aplicacio->setObjectName("TI_aplicacio");
    auto* pageLayout = new QVBoxLayout(TI_aplicacio);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    L_aplicacio_header = new QLabel(TI_aplicacio);
    L_aplicacio_header->setObjectName("L_aplicacio_header");
    L_aplicacio_header->setFixedHeight(25);
    L_aplicacio_header->setAlignment(Qt::AlignCenter);
    SetBold(L_aplicacio_header);
    SetTextColour(L_aplicacio_header, ColourRed);
    auto* headerLayout = new QHBoxLayout(L_aplicacio_header);
    headerLayout->setContentsMargins(3, 3, 0, 3);
    // The stretch pushes the button to the right edge, while the label's own text stays centred
    // over the full width.
    headerLayout->addStretch(1);
    imgConfig = new QToolButton(L_aplicacio_header);
    imgConfig->setObjectName("imgConfig");
    imgConfig->setFixedSize(33, 19);
    imgConfig->setAutoRaise(true);
    imgConfig->setIcon(SettingsIcon());
    imgConfig->setIconSize(QSize(17, 17));
    imgConfig->setCursor(Qt::PointingHandCursor);
    headerLayout->addWidget(imgConfig);
    pageLayout->addWidget(L_aplicacio_header);

    SB = new QScrollArea(TI_aplicacio);
    SB->setObjectName("SB");
    SB->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the scroll area, and grows to fill its height when the
    // panels need less.
    SB->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setObjectName("SB_content");
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 5, 0, 0);
    contentLayout->setSpacing(0);
    P_WebSocketEvents = MakePanel(content, "P_WebSocketEvents");
    P_WebSocketEvents->setFixedHeight(92);
    Splitter2 = new TSplitter(P_WebSocketEvents, content);
    Splitter2->setObjectName("Splitter2");
    P_TicketPrinters = MakePanel(content, "P_TicketPrinters");
    P_TicketPrinters->setFixedHeight(70);
    Splitter1 = new TSplitter(P_TicketPrinters, content);
    Splitter1->setObjectName("Splitter1");
    P_DeviceToPrinter = MakePanel(content, "P_DeviceToPrinter");
    P_DeviceToPrinter->setMinimumHeight(20);
    // Each splitter must directly follow the panel it was given, and the last panel alone has a
    // stretch factor, so it takes the height the others leave.
    contentLayout->addWidget(P_WebSocketEvents);
    contentLayout->addWidget(Splitter2);
    contentLayout->addWidget(P_TicketPrinters);
    contentLayout->addWidget(Splitter1);
    contentLayout->addWidget(P_DeviceToPrinter, 1);
    SB->setWidget(content);
    pageLayout->addWidget(SB, 1);
    TC->addWidget(TI_aplicacio);
    // Both need the panels made above, and must run before FormCreate, which works on the finished
    // window.
    BuildEventMonitor();
    BuildEditors();

    connect(FAppConfig->Btn_AccesAplicacio, &QPushButton::clicked, this,
            ReportingErrors([this] { FAppConfigBtn_AccesAplicacioClick(); }));
    connect(imgConfig, &QToolButton::clicked, this, ReportingErrors([this] { imgConfigClick(); }));

    FormCreate();
}

// The page is closed here because Qt deletes the child widgets only later, in the base destructor,
// when this class's members are already gone.
TFMain::~TFMain()
{
    CloseApplicationPage();
}

void TFMain::FormCreate()
{
    InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", ">> Tickets Service >>");
    L_aplicacio_header->setText("Test Tickets Service");
    // The settings are shown at start only when Inicialitzar returns true.
    if (FAppConfig->Inicialitzar(this, true, 485, 620))
        FAppConfig->VisualitzarSettings(true, false);
    TC->setCurrentWidget(TI_config);
    FAppConfig->TimerPeriodically_Afegir(ComponentWebSocketEventsRefresh, "Refresh Web Socket Events", 0, 10);
    ReadPanelHeights();
}

// Each panel is read in its own try, so one missing value does not keep the others from being
// restored. An error while opening the key is not caught here and reaches the caller.
void TFMain::ReadPanelHeights()
{
    TAPIRegistry reg(ConfigKey, true);
    // Fixed must match how the constructor set the panel up: the first two have fixed heights, the
    // last one stretches.
    const struct
    {
        const char* Name;
        QFrame* Panel;
        bool Fixed;
    } panels[] = {{RegWebSocketEventsHeight, P_WebSocketEvents, true},
                  {RegTicketPrintersHeight, P_TicketPrinters, true},
                  {RegDeviceToPrinterHeight, P_DeviceToPrinter, false}};
    for (const auto& panel : panels) {
        try {
            const double stored = reg.ReadFloat(panel.Name);
            if (UsableHeight(stored))
                SetPanelHeight(panel.Panel, static_cast<float>(stored), panel.Fixed);
        } catch (const std::exception&) {
            // Missing or unreadable: the panel keeps its design height.
        }
    }
    reg.CloseKey();
}

void TFMain::FormClose()
{
    {
        // The inner block ends the store's object before Tancar runs.
        TAPIRegistry reg(ConfigKey, true);
        // Written as floats because ReadPanelHeights reads them back with ReadFloat; a height of
        // 92 is stored as 92.0.
        reg.WriteFloat(RegWebSocketEventsHeight, static_cast<float>(P_WebSocketEvents->height()));
        reg.WriteFloat(RegTicketPrintersHeight, static_cast<float>(P_TicketPrinters->height()));
        reg.WriteFloat(RegDeviceToPrinterHeight, static_cast<float>(P_DeviceToPrinter->height()));
        reg.CloseKey();
    }
    FAppConfig->Tancar(this);
}

void TFMain::closeEvent(QCloseEvent* event)
{
    // An error while closing is shown; the window closes all the same.
    ReportingErrors([this] { FormClose(); })();
    event->accept();
}

// Runs at every activation, not just the first, so KeepRestoredOuterSize has to bear repeated
// calls.
void TFMain::changeEvent(QEvent* event)
{
    // A window manager has framed the window by the time it activates it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FAppConfig->KeepRestoredOuterSize(this);
    QWidget::changeEvent(event);
}

// The page change is left to LoadPrintersAndDevices, which makes it after rebuilding the rows; if
// loading raises, the error is shown.
void TFMain::FAppConfigBtn_AccesAplicacioClick()
{
    LoadPrintersAndDevices();
}

// Refreshes the settings before showing their page. Going back to the application page reloads its
// rows from the store, so row edits not saved by then are replaced.
void TFMain::imgConfigClick()
{
    FAppConfig->VisualitzarSettings(true, false);
    TC->setCurrentWidget(TI_config);
}
