#pragma once

#include <QFrame>
#include <QLineEdit>
#include <QMargins>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Generics/ServiceManager.h"

class QComboBox;
class QKeyEvent;
class QLabel;
class TBusyIndicator;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTimeEdit;
class QTime;
class QVBoxLayout;
class TAPIRegistry;
class TDM_BS2API;

/// An edit that drops every typed character but the digits and backspace. Keys without a character (arrows,
/// Delete) and shortcuts pass; pasted, dropped or input-method text with anything but digits is refused whole.
/// Text set by the program is not filtered.
class TEditNumeric : public QLineEdit
{
    Q_OBJECT
public:
    explicit TEditNumeric(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

/// What a chooser field of a settings row chooses.
enum class TOpenDialog_File_or_Directory
{
    OD_File,
    OD_Directory
};

/// One action on the ticket service ("start", "stop" or "create") run off the UI thread, one object per action.
/// It reads and writes no control: `ain` and `btn` are only kept for whoever handles its completion. The
/// completion event is queued to its receiver's thread once Execute has ended, and dropped when the receiver is
/// destroyed before it is delivered. The receiver must outlive the object, whose destruction waits for its
/// thread.
class TThreadGestioServei
{
public:
    TThreadGestioServei(std::string t_accio, TBusyIndicator* t_ain, QPushButton* t_btn);
    ~TThreadGestioServei();
    TThreadGestioServei(const TThreadGestioServei&) = delete;
    TThreadGestioServei& operator=(const TThreadGestioServei&) = delete;

    /// Set before Start.
    void SetOnTerminate(QObject* receiver, std::function<void(TThreadGestioServei*)> onTerminate);
    void Start();
    /// The message of the error that ended Execute, empty when none. Read it once the completion has come.
    const std::string& FatalException() const { return FFatalException; }

    std::string accio;
    TBusyIndicator* ain;
    QPushButton* btn;
    /// Where the service program and the sc tool stand; set before Start.
    std::string programFolder;
    /// The application object that creating the service is given; set before Start.
    TApplicationHooks application;

protected:
    void Execute();

private:
    QPointer<QObject> FReceiver;
    std::function<void(TThreadGestioServei*)> FOnTerminate;
    std::string FFatalException;
    std::thread FThread;
};

/// The configuration page: the BioStar 2 connection panel, the component settings rows, the service panel and
/// the button to the application page. The connection is written to the settings key only after a sign-in with
/// it succeeded; the rest of the page shows only after such a test. Every control carries its name as
/// objectName. UI thread only.
class TFAppConfig : public QFrame
{
    Q_OBJECT
public:
    explicit TFAppConfig(QWidget* parent = nullptr);
    ~TFAppConfig() override;
    TFAppConfig(const TFAppConfig&) = delete;
    TFAppConfig& operator=(const TFAppConfig&) = delete;

    /// Start-up: caption, window geometry, stored connection and a first connection test; True when the
    /// connection is verified at the end. When the settings key cannot be opened it shows the administrator
    /// message and ends the program with exit code 0.
    bool Inicialitzar(QWidget* cform, bool activar_control_acces, int def_width, int def_height);
    void VisualitzarSettings(bool activar_control_acces, bool show_components);
    /// Writes "WindowState", "Left", "Top", "Width" and "Height" (outer size; the normal geometry while
    /// maximised or minimised). Raises the store's error.
    void GravarMidaFinestra(QWidget* cform);
    /// Once the window is framed: sets the restored outer size again when the frame turned out other than it was
    /// taken to be at start-up (a window manager frames a window only once it is shown). Acts once.
    void KeepRestoredOuterSize(QWidget* cform);
    /// Close-down: GravarMidaFinestra, then frees the client module and the settings rows. Raises a plain error
    /// with the message of the step that failed; later steps are then left out.
    void Tancar(QWidget* cform);

    /// The connection test: signs in with the panel's values; on success writes them and unlocks the page,
    /// otherwise locks it. Raises nothing.
    void btn_try_api_loginClick();
    /// The service panel: with a sender (a click) also starts what the button names; a null sender only
    /// refreshes. Raises nothing for a missing service or service control: the panel shows "Not Exist".
    void Btn_ServiceClick(QObject* Sender = nullptr);
    /// The folder the service program is registered from and the sc tool is run from: the running program's
    /// own folder unless set.
    const std::string& ProgramFolder() const { return FProgramFolder; }
    void SetProgramFolder(const std::string& folder) { FProgramFolder = folder; }

    // Settings rows.
    void TimerPeriodically_Afegir(const std::string& nom, const std::string& descripcio, int def_repeat_each_hour,
                                  int def_repeat_each_minute);
    void XData_Afegir(const std::string& nom, const std::string& descripcio, const std::string& sub_url,
                      int control_interval_seg, bool localhost);
    void XData_Afegir(const std::string& nom, const std::string& descripcio, const std::string& sub_url,
                      const std::string& database_type, const std::string& database_name,
                      const std::string& database_port, int control_interval_seg);
    void TimerRepeatedly_Afegir(const std::string& nom, const std::string& descripcio, int def_repeat_freq_hour,
                                int def_repeat_freq_minute);
    /// A row panel for the caller to fill; the caller adds it to LB_components (AddRow).
    QFrame* API_Panel(const std::string& descripcio, float h);
    void API_BasicAuthenticator(const std::string& nom, const std::string& descripcio, const std::string& tipus);
    void API_OAuth2(const std::string& nom, const std::string& descripcio, const std::string& tipus);
    void API_Field(const std::string& nom, const std::string& descripcio, const std::string& defaultText);
    void API_FieldNumeric(const std::string& nom, const std::string& descripcio, const std::string& defaultText,
                          int max_length);
    void API_OpenDialogField(const std::string& nom, const std::string& descripcio, const std::string& defaultPath,
                             TOpenDialog_File_or_Directory open_dialog);
    /// Places a row panel made by API_Panel below the rows built so far.
    void AddRow(QFrame* panel);

    /// The program's client module; null before Inicialitzar and after Tancar.
    TDM_BS2API* gAPI() const { return FAPI.get(); }
    /// Every row panel made so far, in the order made (entries become null once a panel is gone).
    const std::vector<QPointer<QFrame>>& panelSettings() const { return FPanelSettings; }

    // The connection panel.
    QFrame* P_bs2_api;
    QLabel* L_bs2_api_header;
    QLabel* Label3;
    QFrame* R_http_https;
    QRadioButton* RB_http;
    QRadioButton* RB_https;
    QLabel* L_bs2_api_url;
    QLineEdit* E_bs2_api_ip;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* E_bs2_api_port;
    QLabel* L_bs2_userid;
    QLineEdit* E_bs2_userid;
    QLabel* L_bs2_password;
    QLineEdit* E_bs2_password;
    QPushButton* btn_try_api_login;
    // The settings rows.
    QScrollArea* LB_components;
    // The service panel.
    QFrame* P_service;
    QLabel* Img_Lumatra_Service;
    QLineEdit* E_Service;
    QLineEdit* E_Service_Status;
    QPushButton* Btn_Service;
    TBusyIndicator* AIndicator_ActualitzarServei;
    // The way to the application page.
    QFrame* P_AccesAplicacio;
    QPushButton* Btn_AccesAplicacio;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildConnectionPanel();
    void BuildServicePanel();
    void LoadConnection(TAPIRegistry& reg);
    void RestoreGeometry(TAPIRegistry& reg, QWidget* cform, int def_width, int def_height);
    std::string LocalIPAddress();
    void DoAPILogin();
    void GravarSettings();
    void E_bs2_password_return(int Key);
    void SetHeader(const QString& text, const QColor& colour);
    static constexpr int ServiceFontPixels = 11;
    static std::string RunningProgramFolder();
    void StartServiceAction(const std::string& accio);
    void ThreadGestioServei_Terminate(TThreadGestioServei* Sender);

    // Row mechanism.
    /// Opens the settings key, makes a row panel, lets `fields` fill it and write its values, adds it to the list.
    /// Raises a plain error with the message of what failed.
    void BuildRow(const std::string& descripcio, float height,
                  const std::function<void(TAPIRegistry&, QFrame*)>& fields);
    QFrame* Panel_Afegir(QScrollArea* lb, const std::string& descripcio, float height);
    QLineEdit* Field_Afegir(TAPIRegistry& reg, QFrame* panel, const std::string& name, const std::string& label,
                            const std::string& defaultText, int x, int y, int width, bool password);
    TEditNumeric* FieldNumeric_Afegir(TAPIRegistry& reg, QFrame* panel, const std::string& name,
                                      const std::string& label, const std::string& defaultText, int x, int y, int width,
                                      bool password, int maxLength);
    QTimeEdit* FieldTime_Afegir(TAPIRegistry& reg, QFrame* panel, const std::string& name, const std::string& label,
                                int x, int y, int width, const QTime& defaultTime, const QTime& minimumTime);
    QPushButton* FieldOpenDialog_Afegir(TAPIRegistry& reg, QFrame* panel, const std::string& name,
                                        const std::string& defaultPath, int x, int y, int width,
                                        TOpenDialog_File_or_Directory kind);
    QComboBox* FieldComboBox_Afegir(TAPIRegistry& reg, QFrame* panel, const std::string& name, const std::string& label,
                                    const std::string& choices, int x, int y, int width);
    /// Places a field's label (when it has one or `always`) and returns the control's y; moves `x` right as far
    /// as the labels before it on its line grew.
    int PlaceFieldLabel(QFrame* panel, const std::string& label, int& x, int y, int width, bool always);
    void BindEdit(TAPIRegistry& reg, QLineEdit* edit, const std::string& name, const std::string& defaultText);

    void Field_ChangeTracking(QObject* Sender);
    void FieldTime_Change(QObject* Sender);
    void FieldOpenFile_Click(QObject* Sender);
    void FieldOpenDirectory_Click(QObject* Sender);
    void FieldComboBox_Change(QObject* Sender);

    std::unique_ptr<TDM_BS2API> FAPI;
    std::optional<QSize> FRestoredOuter;
    QMargins FAssumedFrame;
    std::vector<QPointer<QFrame>> FPanelSettings;
    QWidget* FRows = nullptr;
    QVBoxLayout* FRowsLayout = nullptr;
    std::string FProgramFolder = RunningProgramFolder();
    // Last, so that a closing frame waits for its running actions while the rest of it is still whole.
    std::vector<std::unique_ptr<TThreadGestioServei>> FServiceWorkers;
};
