#include "settings/AppConfig.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "bs2api/BS2_API.h"
#include "common/APIRegistry.h"
#include "common/Crypt.h"
#include "common/Parameters.h"
#include "platform/error/PlainError.h"
#include "platform/localaddress/LocalAddress.h"
#include "settings/Dialogs.h"
#include "settings/ErrorHandling.h"
#include "settings/Widgets.h"

namespace {

constexpr int HeaderHeight = 25;
constexpr int HeaderLeftMargin = 16;

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string S(const QString& text)
{
    return text.toStdString();
}

// Removes the first occurrence of `what`, ignoring case.
QString RemoveFirst(QString text, const QString& what)
{
    const qsizetype at = text.indexOf(what, 0, Qt::CaseInsensitive);
    if (at >= 0)
        text.remove(at, what.size());
    return text;
}

// Turns a read that raises into "no value", so that each setting falls back to its own default: a
// missing "Left" does not discard a stored "Width".
std::optional<std::int32_t> ReadIntegerOrNothing(TAPIRegistry& reg, const char* name)
{
    try {
        return reg.ReadInteger(name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QMargins FrameMargins(QWidget* form)
{
    // Creating the native window first lets the platform tell its frame before the window is shown.
    form->winId();
    // Without a native window handle the margins are all zero, and callers then treat outer size
    // and client size as equal.
    const QWindow* window = form->windowHandle();
    return window ? window->frameMargins() : QMargins();
}

// The service icon: a small printer with a ticket coming out.
QPixmap ServiceIcon()
{
    QPixmap pixmap(49, 47);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x30, 0x50, 0x70), 2));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(14, 4, 21, 16));
    // The painting order makes the overlaps: the body (y 16 to 34) covers the foot of the paper (y
    // 4 to 20), and the ticket (y 28 to 43) is then drawn over the body.
    painter.setBrush(QColor(0x4a, 0x7a, 0xa8));
    painter.drawRoundedRect(QRectF(4, 16, 41, 18), 4, 4);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(14, 28, 21, 15));
    painter.setPen(QPen(QColor(0x30, 0x50, 0x70), 1));
    painter.drawLine(QPointF(18, 33), QPointF(31, 33));
    painter.drawLine(QPointF(18, 37), QPointF(28, 37));
    return pixmap;
}

} // namespace

TEditNumeric::TEditNumeric(QWidget* parent) : QLineEdit(parent)
{
    // Key presses are only one way in: a paste, a drop, input-method text or one event with several characters
    // would bring letters past the key handling.
    setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this));
}

// Filters typed text down to the digits 0 to 9. Keys without text, such as the arrows, and control
// characters, such as Backspace (0x08) or Delete (0x7F), go on to the line edit, so editing and
// shortcuts keep working. A refused character is accepted as handled, so that it does not travel
// on to the parent widget.
void TEditNumeric::keyPressEvent(QKeyEvent* event)
{
    const QString text = event->text();
    if (text.size() == 1) {
        const QChar c = text.front();
        const bool control = c.unicode() < 0x20 || c.unicode() == 0x7F;
        if (!control && !(c >= u'0' && c <= u'9')) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

TFAppConfig::TFAppConfig(QWidget* parent) : QFrame(parent)
{
    setObjectName("FAppConfig");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Each Build method creates its panel, so it has to run before the panel is added to the
    // layout; the order of the addWidget calls is the order on the page from top to bottom.
    BuildConnectionPanel();
    layout->addWidget(P_bs2_api);

    LB_components = new QScrollArea(this);
    LB_components->setObjectName("LB_components");
    LB_components->setFrameShape(QFrame::NoFrame);
    LB_components->setWidgetResizable(true);
    LB_components->setFocusPolicy(Qt::NoFocus);
    LB_components->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FRows = new QWidget;
    FRows->setObjectName("LB_components_rows");
    FRowsLayout = new QVBoxLayout(FRows);
    FRowsLayout->setContentsMargins(0, 0, 0, 0);
    FRowsLayout->setSpacing(0);
    // The stretch takes the height that the rows leave over, so rows placed before it stay packed
    // at the top.
    FRowsLayout->addStretch(1);
    LB_components->setWidget(FRows);
    // Stretch factor 1 against 0 for the spacer that follows: while visible, the rows area takes
    // all the free height.
    layout->addWidget(LB_components, 1);
    // Takes the free space while the rows are hidden, so the bottom panels stay at the bottom.
    layout->addStretch(0);

    BuildServicePanel();
    layout->addWidget(P_service);

    P_AccesAplicacio = new QFrame(this);
    P_AccesAplicacio->setObjectName("P_AccesAplicacio");
    P_AccesAplicacio->setFixedHeight(36);
    Btn_AccesAplicacio = new QPushButton(">> Aplicacio >>", P_AccesAplicacio);
    Btn_AccesAplicacio->setObjectName("Btn_AccesAplicacio");
    Btn_AccesAplicacio->setGeometry(16, 7, 289, 22);
    layout->addWidget(P_AccesAplicacio);
}

// Defined here, where BS2_API.h is included, because destroying FAPI needs the complete client
// type.
TFAppConfig::~TFAppConfig() = default;

void TFAppConfig::BuildConnectionPanel()
{
    P_bs2_api = new QFrame(this);
    P_bs2_api->setObjectName("P_bs2_api");
    P_bs2_api->setFixedHeight(153);
    P_bs2_api->setProperty("Tag", 0);

    L_bs2_api_header = new QLabel("BIOSTAR2 API COMMUNICATION", P_bs2_api);
    L_bs2_api_header->setObjectName("L_bs2_api_header");
    L_bs2_api_header->setGeometry(HeaderLeftMargin, 0, 480, HeaderHeight);
    SetHeader(L_bs2_api_header->text(), ColourRed);

    Label3 = MakeLabel(P_bs2_api, "Label3", "Protocol", QRect(18, 22, 119, 17));
    R_http_https = new QFrame(P_bs2_api);
    R_http_https->setObjectName("R_http_https");
    R_http_https->setGeometry(16, 40, 121, 22);
    R_http_https->setStyleSheet("#R_http_https { border: 1px solid gray; background: transparent; }");
    auto* protocolLayout = new QHBoxLayout(R_http_https);
    constexpr int RightMargin = 4;
    protocolLayout->setContentsMargins(2, 0, RightMargin, 0);
    protocolLayout->setSpacing(0);
    RB_http = new QRadioButton("HTTP", R_http_https);
    RB_http->setObjectName("RB_http");
    RB_http->setFixedWidth(std::max(57, RB_http->sizeHint().width()));
    RB_https = new QRadioButton("HTTPS", R_http_https);
    RB_https->setObjectName("RB_https");
    // The design's width, or wider where the font needs it, so that "HTTPS" keeps clear of the border.
    constexpr int Border = 1;
    R_http_https->resize(std::max(121, 2 * Border + 2 + RB_http->width() + RB_https->sizeHint().width() + RightMargin),
                         22);
    protocolLayout->addWidget(RB_http);
    protocolLayout->addWidget(RB_https, 1);
    auto* protocolGroup = new QButtonGroup(R_http_https);
    protocolGroup->setObjectName("RB_http_https");
    protocolGroup->addButton(RB_http);
    protocolGroup->addButton(RB_https);

    L_bs2_api_url = MakeLabel(P_bs2_api, "L_bs2_api_url", "IP", QRect(152, 22, 73, 17));
    E_bs2_api_ip = MakeEdit(P_bs2_api, "E_bs2_api_ip", "127.0.0.1", QRect(152, 40, 105, 22));
    Label1 = MakeLabel(P_bs2_api, "Label1", ":", QRect(257, 42, 8, 17));
    Label1->setAlignment(Qt::AlignCenter);
    SetBold(Label1);
    Label2 = MakeLabel(P_bs2_api, "Label2", "Port", QRect(264, 22, 49, 17));
    // Wide enough for five digits in the usual desktop fonts.
    E_bs2_api_port = MakeEdit(P_bs2_api, "E_bs2_api_port", "443", QRect(265, 40, 48, 22));

    L_bs2_userid = MakeLabel(P_bs2_api, "L_bs2_userid", "User Id.:", QRect(16, 66, 65, 17));
    E_bs2_userid = MakeEdit(P_bs2_api, "E_bs2_userid", "", QRect(16, 84, 129, 22));
    E_bs2_userid->setPlaceholderText("<Admin. 'Login Id'>");
    L_bs2_password = MakeLabel(P_bs2_api, "L_bs2_password", "Password:", QRect(152, 66, 65, 17));
    E_bs2_password = MakeEdit(P_bs2_api, "E_bs2_password", "", QRect(152, 84, 153, 22));
    E_bs2_password->setPlaceholderText("<Admin. - 'Password'>");
    E_bs2_password->setEchoMode(QLineEdit::Password);
    E_bs2_password->installEventFilter(this);

    btn_try_api_login = new QPushButton("Try Biostar2 local API Login ", P_bs2_api);
    btn_try_api_login->setObjectName("btn_try_api_login");
    btn_try_api_login->setGeometry(16, 119, 289, 22);
    connect(btn_try_api_login, &QPushButton::clicked, this, ReportingErrors([this] { btn_try_api_loginClick(); }));
}

void TFAppConfig::BuildServicePanel()
{
    P_service = new QFrame(this);
    P_service->setObjectName("P_service");
    P_service->setFixedHeight(48);

    Img_Lumatra_Service = new QLabel(P_service);
    Img_Lumatra_Service->setObjectName("Img_Lumatra_Service");
    Img_Lumatra_Service->setGeometry(7, 0, 50, 48);
    Img_Lumatra_Service->setAlignment(Qt::AlignCenter);
    Img_Lumatra_Service->setPixmap(ServiceIcon());

    // The design's font size counts pixels, as every design size does.
    QFont serviceFont = font();
    serviceFont.setPixelSize(ServiceFontPixels);
    E_Service = MakeEdit(P_service, "E_Service", "---", QRect(64, 13, 225, 22));
    E_Service->setReadOnly(true);
    E_Service->setEnabled(false);
    E_Service->setFont(serviceFont);
    E_Service_Status = MakeEdit(P_service, "E_Service_Status", "---", QRect(296, 13, 97, 22));
    E_Service_Status->setReadOnly(true);
    E_Service_Status->setEnabled(false);
    E_Service_Status->setFont(serviceFont);
    E_Service_Status->setAlignment(Qt::AlignCenter);
    // Disabled so that nobody types into them, yet they are read: their text keeps the normal colour.
    for (QLineEdit* edit : {E_Service, E_Service_Status}) {
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Disabled, QPalette::Text, palette.color(QPalette::Active, QPalette::Text));
        edit->setPalette(palette);
    }

    Btn_Service = new QPushButton("---", P_service);
    Btn_Service->setObjectName("Btn_Service");
    Btn_Service->setGeometry(400, 13, 64, 22);
    SetBold(Btn_Service);
    connect(Btn_Service, &QPushButton::clicked, this, ReportingErrors([this] { Btn_ServiceClick(Btn_Service); }));

    AIndicator_ActualitzarServei = new TBusyIndicator(P_service);
    AIndicator_ActualitzarServei->setObjectName("AIndicator_ActualitzarServei");
    AIndicator_ActualitzarServei->setGeometry(413, 5, 38, 38);
    AIndicator_ActualitzarServei->hide();
}

void TFAppConfig::SetHeader(const QString& text, const QColor& colour)
{
    L_bs2_api_header->setText(text);
    SetBold(L_bs2_api_header);
    SetTextColour(L_bs2_api_header, colour);
}

// Prepares the page for `cform` and returns true when it is open for use. With
// `activar_control_acces` that takes a passed login test with the stored connection; without it
// the page opens at once and the connection panel is hidden. A failed login is absorbed by the
// test and only gives false, whereas an exception that gets out of the block below, such as a
// settings key that cannot be opened, ends the program.
bool TFAppConfig::Inicialitzar(QWidget* cform, bool activar_control_acces, int def_width, int def_height)
{
    cform->setWindowTitle(Q(ApplicationDescription + " (" + ApplicationVersion + ")"));
    Btn_AccesAplicacio->setText(Q(ApplicationTitle));
    // Has to exist before the login test below, since DoAPILogin raises without a client.
    FAPI = std::make_unique<TDM_BS2API>();
    FPanelSettings.clear();

    try {
        TAPIRegistry reg(ConfigKey, true);
        RestoreGeometry(reg, cform, def_width, def_height);
        if (activar_control_acces) {
            LoadConnection(reg);
            btn_try_api_loginClick();
            // Cleared only after the test: both the login and GravarSettings read this field, so
            // clearing it earlier would try, and on success store, an empty password.
            E_bs2_password->clear();
        } else {
            P_bs2_api->setProperty("Tag", 1);
            P_bs2_api->hide();
            if (ShowServicePanel)
                Btn_ServiceClick(nullptr);
        }
        reg.CloseKey();
    } catch (const std::exception&) {
        Dialogs().ShowMessage(cform, Q("\"" + ApplicationDescription + "\" must be executed as Administrator !"));
        // The event loop has not started, so asking it to quit would do nothing: end here.
        std::fflush(nullptr);
        // _Exit runs no destructors and flushes no streams, hence the explicit flush before it.
        std::_Exit(0);
    }

    const bool verified = P_bs2_api->property("Tag").toInt() == 1;
    if (!verified)
        VisualitzarSettings(activar_control_acces, false);
    return verified;
}

// Works in outer sizes, frame included, because that is what GravarMidaFinestra stores. With no
// stored width, a `def_width` of 480 and a frame of 8 + 8, the outer width is 496 and the resize
// gives the client its 480 back.
void TFAppConfig::RestoreGeometry(TAPIRegistry& reg, QWidget* cform, int def_width, int def_height)
{
    const QMargins frame = FrameMargins(cform);
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();

    int left = ReadIntegerOrNothing(reg, RegLeft).value_or(0);
    int top = ReadIntegerOrNothing(reg, RegTop).value_or(0);
    // "Width" and "Height" are the outer size; the defaults are a client size.
    const int width = ReadIntegerOrNothing(reg, RegWidth).value_or(def_width + frameWidth);
    const int height = ReadIntegerOrNothing(reg, RegHeight).value_or(def_height + frameHeight);
    const int state = ReadIntegerOrNothing(reg, RegWindowState).value_or(0);

    // The desktop's width and height are compared, not its right and bottom edges.
    const QRect desktop = cform->screen()->virtualGeometry();
    // A window that does not fit goes back to 0 on that axis only and keeps its size. On a desktop
    // 1920 wide, left 1500 with width 500 makes 2000, so left becomes 0.
    if (left + width > desktop.width() || left < desktop.left())
        left = 0;
    if (top + height > desktop.height() || top < desktop.top())
        top = 0;

    // resize takes the client size, but move places the corner of the frame, so only the size has
    // the frame taken off.
    cform->resize(std::max(0, width - frameWidth), std::max(0, height - frameHeight));
    cform->move(left, top);
    // Kept for KeepRestoredOuterSize, which corrects the size if the real frame differs from the
    // one assumed here.
    FRestoredOuter = QSize(width, height);
    FAssumedFrame = frame;
    // The codes match those written by GravarMidaFinestra; a value other than 1 or 2 gives a
    // normal window. The state is set after size and place, so that these remain the geometry the
    // window returns to.
    if (state == 1)
        cform->setWindowState(Qt::WindowMinimized);
    else if (state == 2)
        cform->setWindowState(Qt::WindowMaximized);
    else
        cform->setWindowState(Qt::WindowNoState);
}

// Corrects the restored size once the platform's real frame is known. If the frame was taken as 0,
// an outer width of 500 gave a client of 500; with a real frame of 8 + 8 the client shrinks to 484
// and the outer width is 500 again.
void TFAppConfig::KeepRestoredOuterSize(QWidget* cform)
{
    if (!FRestoredOuter)
        return;
    const QSize outer = *FRestoredOuter;
    // Used up at the first call, even when nothing needs correcting, so that a later call cannot
    // undo a resize by the user.
    FRestoredOuter.reset();
    const QWindow* window = cform->windowHandle();
    // A maximised or minimised window is left alone, as its size is not the restored one.
    if (!window || window->frameMargins() == FAssumedFrame || cform->windowState() != Qt::WindowNoState)
        return;
    const QMargins frame = window->frameMargins();
    cform->resize(std::max(0, outer.width() - frame.left() - frame.right()),
                  std::max(0, outer.height() - frame.top() - frame.bottom()));
}

void TFAppConfig::LoadConnection(TAPIRegistry& reg)
{
    // Only the exact text "http" selects HTTP; a missing or different value selects HTTPS.
    if (reg.ReadString(RegBs2ApiProtocol) == "http")
        RB_http->setChecked(true);
    else
        RB_https->setChecked(true);

    QString address = Q(reg.ReadString(RegBs2ApiIp));
    if (address.isEmpty()) {
        const QString url = Q(reg.ReadString(RegBs2ApiUrl));
        if (!url.isEmpty()) {
            // Recovers host and port from a stored URL when no separate address is stored. For
            // protocol https, host "srv", port 8443 and the path "/api/", the removals leave
            // "srv:8443", which is split at the colon.
            QString rest = RemoveFirst(RemoveFirst(RemoveFirst(url, "https:"), "http:"), "api");
            rest.remove('/');
            const qsizetype colon = rest.indexOf(':');
            if (colon >= 0) {
                // Written to the settings rather than to the field, because the port is read from
                // there further down.
                reg.WriteString(RegBs2ApiPort, S(rest.mid(colon + 1)));
                address = rest.left(colon);
            } else {
                address = rest;
            }
        }
    }
    E_bs2_api_ip->setText(address.isEmpty() ? Q(LocalIPAddress()) : address);

    std::string port = reg.ReadString(RegBs2ApiPort);
    // The default follows the protocol button, so the protocol has to be loaded before the port.
    if (port.empty())
        port = RB_http->isChecked() ? "80" : "443";
    E_bs2_api_port->setText(Q(port));

    const std::string user = reg.ReadString(RegBs2UserId);
    if (!user.empty())
        E_bs2_userid->setText(Q(user));
    const std::string password = reg.ReadString(RegBs2Password);
    if (!password.empty())
        E_bs2_password->setText(Q(TCrypt::DecodePWDEx(password, PWDSecurityString())));
}

std::string TFAppConfig::LocalIPAddress()
{
    const std::vector<std::string> addresses = LocalIPv4Addresses();
    return addresses.empty() ? "127.0.0.1" : addresses.front();
}

// Logs in with what the fields hold now, not with the stored settings. Failure is reported by
// raising; btn_try_api_loginClick takes a normal return as success.
void TFAppConfig::DoAPILogin()
{
    WithPlainErrors([&] {
        // There is no client before Inicialitzar or after Tancar.
        if (!FAPI)
            throw std::runtime_error("The connection is closed");
        TResponse response;
        FAPI->Login(response, RB_https->isChecked(), S(E_bs2_api_ip->text()), S(E_bs2_api_port->text()),
                    S(E_bs2_userid->text()), S(E_bs2_password->text()));
    });
}

// Runs the login test and opens or locks the page. The whole sequence shares one guard, so a
// failure to save the settings or to refresh the service panel also locks the page, although the
// login itself went through.
void TFAppConfig::btn_try_api_loginClick()
{
    try {
        DoAPILogin();
        SetHeader("BIOSTAR2 API COMMUNICATION", ColourGreen);
        P_bs2_api->setProperty("Tag", 1);
        // Comes after the login, so that values which failed the test are not saved.
        GravarSettings();
        P_service->setVisible(ShowServicePanel);
        LB_components->show();
        P_AccesAplicacio->show();
        if (ShowServicePanel)
            Btn_ServiceClick(nullptr);
    } catch (...) {
        // A failed test only locks the page again; the header says so, no message is shown.
        SetHeader("BIOSTAR2 API COMMUNICATION - UNAVAILABLE", ColourRed);
        P_bs2_api->setProperty("Tag", 0);
        P_service->hide();
        LB_components->hide();
        P_AccesAplicacio->hide();
    }
    // Reached on both paths, since the handler above lets nothing out; the button follows the
    // final tag.
    Btn_AccesAplicacio->setEnabled(P_bs2_api->property("Tag").toInt() == 1);
}

bool TFAppConfig::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == E_bs2_password && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // ReportingErrors returns a callable; the trailing parentheses run it at once.
        ReportingErrors([this, key] { E_bs2_password_return(key); })();
    }
    // The key is only observed: the base class result lets it go on to the edit as usual.
    return QFrame::eventFilter(watched, event);
}

void TFAppConfig::E_bs2_password_return(int Key)
{
    // Qt reports the main Return key and the keypad's Enter as two different keys.
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter)
        btn_try_api_loginClick();
}

// Stores the address both in parts and as one URL. TKestrune_Service::TimerRefreshSocket logs in
// with the URL and opens the event stream with the parts, so the two forms must be written
// together.
void TFAppConfig::GravarSettings()
{
    TAPIRegistry reg(ConfigKey, true);
    const std::string protocol = RB_http->isChecked() ? "http" : "https";
    const std::string ip = S(E_bs2_api_ip->text());
    const std::string port = S(E_bs2_api_port->text());
    reg.WriteString(RegBs2ApiProtocol, protocol);
    reg.WriteString(RegBs2ApiIp, ip);
    reg.WriteString(RegBs2ApiPort, port);
    reg.WriteString(RegBs2ApiUrl, protocol + "://" + ip + ":" + port + "/api/");
    reg.WriteString(RegBs2UserId, S(E_bs2_userid->text()));
    // LoadConnection and the service decode this with the same PWDSecurityString; a change to the
    // encoding has to be made in all three places.
    reg.WriteString(RegBs2Password, TCrypt::EncodePWDEx(S(E_bs2_password->text()), PWDSecurityString(), 0, 5));
    reg.CloseKey();
}

// Shows either the connection panel alone, when `activar_control_acces` is true, or the working
// panels without it. In the second case the service panel depends on ShowServicePanel, and the
// rows area appears when either that or `show_components` is set.
void TFAppConfig::VisualitzarSettings(bool activar_control_acces, bool show_components)
{
    P_bs2_api->setVisible(activar_control_acces);
    P_AccesAplicacio->setVisible(!activar_control_acces);
    P_service->setVisible(!activar_control_acces && ShowServicePanel);
    LB_components->setVisible(!activar_control_acces && (show_components || ShowServicePanel));
}

void TFAppConfig::GravarMidaFinestra(QWidget* cform)
{
    const Qt::WindowStates states = cform->windowState();
    // Minimised is tested first, so a window that is both minimised and maximised is stored as 1.
    const int state = states.testFlag(Qt::WindowMinimized) ? 1 : states.testFlag(Qt::WindowMaximized) ? 2 : 0;
    // While maximised or minimised the window keeps its normal place for the next start.
    QRect outer = cform->frameGeometry();
    if (state != 0) {
        const QMargins frame = FrameMargins(cform);
        // normalGeometry leaves the frame out, so it is added to match the outer sizes stored
        // otherwise. A client of 800 x 600 at (108, 131) with margins of 8 left, right and bottom
        // and 31 on top is stored as 816 x 639 at (100, 100).
        outer = cform->normalGeometry().marginsAdded(frame);
    }
    TAPIRegistry reg(ConfigKey, true);
    reg.WriteInteger(RegWindowState, state);
    reg.WriteInteger(RegLeft, outer.left());
    reg.WriteInteger(RegTop, outer.top());
    reg.WriteInteger(RegWidth, outer.width());
    reg.WriteInteger(RegHeight, outer.height());
    reg.CloseKey();
}

void TFAppConfig::Tancar(QWidget* cform)
{
    WithPlainErrors([&] {
        GravarMidaFinestra(cform);
        FAPI.reset();
        // A time edit takes a section typed in part ("00:0") only when the user leaves it, which a row freed
        // here never gets to: it would keep the value before, so it takes what it shows now.
        for (const QPointer<QFrame>& panel : FPanelSettings)
            if (panel)
                for (QAbstractSpinBox* edit : panel->findChildren<QAbstractSpinBox*>())
                    edit->interpretText();
        for (const QPointer<QFrame>& panel : FPanelSettings)
            delete panel.data();
        FPanelSettings.clear();
    });
}
