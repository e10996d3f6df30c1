#pragma once

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class TFAppConfig;
class TJsonValue;
class TListBoxTicket;
class TSplitter;

/// The ticket template of a device row; `lbx` is the field palette of the same row. A double-click does not
/// select a word: it only reports itself (DoubleClicked), so the caret stays where the click put it.
class TMemoTicket : public QPlainTextEdit
{
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

    TListBoxTicket* lbx = nullptr;

signals:
    void DoubleClicked(QObject* sender);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

/// The field palette of a device row; `mm` is the ticket template of the same row.
class TListBoxTicket : public QListWidget
{
    Q_OBJECT
public:
    using QListWidget::QListWidget;

    TMemoTicket* mm = nullptr;

signals:
    void DoubleClicked(QObject* sender);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class TMonitorSink;

/// The settings program's window: the configuration page with the frame FAppConfig, and the application page
/// with the event monitor, the printer list and the device-to-printer editor, without tab headers. Creating it
/// runs FormCreate (which may end the program, see TFAppConfig::Inicialitzar); closing it runs FormClose. Every
/// component carries its name as objectName. UI thread only.
class TFMain : public QWidget
{
    Q_OBJECT
public:
    explicit TFMain(QWidget* parent = nullptr);
    ~TFMain() override;
    TFMain(const TFMain&) = delete;
    TFMain& operator=(const TFMain&) = delete;

    void FormCreate();
    /// Stores the panel heights, then the frame's close-down. Raises what the store raises.
    void FormClose();
    void FAppConfigBtn_AccesAplicacioClick();
    void imgConfigClick();

    QStackedWidget* TC;
    QWidget* TI_config;
    TFAppConfig* FAppConfig;
    QWidget* TI_aplicacio;
    QLabel* L_aplicacio_header;
    QToolButton* imgConfig;
    QScrollArea* SB;
    QFrame* P_WebSocketEvents;
    TSplitter* Splitter2;
    QFrame* P_TicketPrinters;
    TSplitter* Splitter1;
    QFrame* P_DeviceToPrinter;

    // The event monitor.
    QLabel* L_WebSocketEvents;
    QToolButton* Btn_WebSocketEvents_Start;
    QToolButton* Btn_WebSocketEvents_Pause;
    QCheckBox* CB_WebSocketEvents_ShowPrintEvent;
    QPlainTextEdit* M_WebSocketEvents;

    /// Signs in with what the configuration frame's connection edits hold, shows the reply and opens the event
    /// stream. Raises what the sign-in or the stream raises ("Invalid Login").
    void Btn_WebSocketEvents_StartClick(QObject* Sender);
    /// Closes the stream, signs out and shows the sign-out reply. Raises what they raise.
    void Btn_WebSocketEvents_PauseClick(QObject* Sender);
    /// One frame of the event stream (null: not JSON), on the stream's reader thread: takes the texts it needs
    /// and queues them to the UI thread, in arrival order, without waiting. The frame belongs to the monitor's
    /// run of the moment (from one start to the next start or stop); once that run is over it is dropped.
    void WebSocketEvent(const TJsonValue* jv);

    // The printer list and the device-to-printer editor.
    QScrollArea* SB_TicketPrinters;
    QLabel* L_TicketPrinters;
    QPushButton* Btn_TicketPrinters_Add;
    QPushButton* Btn_TicketPrinters_Save;
    QPushButton* Btn_TicketPrinters_Cancel;
    QScrollArea* SB_DeviceToPrinter;
    QLabel* L_DeviceToPrinter;
    QPushButton* Btn_DeviceToPrinter_Add;
    QPushButton* Btn_DeviceToPrinter_Save;
    QPushButton* Btn_DeviceToPrinter_Cancel;
    /// Numbers of the rows made since the last load; deleted rows leave gaps.
    int PrinterRowCount = 0;
    int DeviceRowCount = 0;

    /// Rebuilds the printer and device editors from the settings key, then shows the application page. Raises
    /// the store's error.
    void LoadPrintersAndDevices();
    /// A printer row "printer_<n>" showing `printer`, placed after the rows of `owner`.
    QFrame* AddTicketPrinterRow(QScrollArea* owner, const QString& printer, int height);
    /// A device row "device_<n>" with its edits, field palette and ticket memo, placed after the rows of `owner`.
    QFrame* AddDeviceToPrinterRow(QScrollArea* owner, const QString& device, const QString& tnakey,
                                  const QString& nprinter, const QString& ticket, int height);
    void Btn_TicketPrinters_AddClick();
    /// Stores the printer rows that are not blank, then reloads both editors. Refuses, storing nothing, a row
    /// whose path would not read back as itself from the stored list (it holds the separator or ends in its start).
    void Btn_TicketPrinters_SaveClick();
    void Btn_TicketPrinters_CancelClick();
    void Btn_DeviceToPrinter_AddClick();
    /// Stores the device rows that have a device id. Refuses, storing nothing, a row with a text that would not
    /// read back as itself from its stored list.
    void Btn_DeviceToPrinter_SaveClick();
    void Btn_DeviceToPrinter_CancelClick();
    void TicketPrinters_Change(QObject* Sender);
    void DeviceToPrinter_Change(QObject* Sender);
    void TicketPrinterRow_DeleteClick(QObject* Sender);
    void DeviceToPrinterRow_DeleteClick(QObject* Sender);
    /// The test print of the clicked row's template on the printer row its printer number names. Raises what
    /// printing raises.
    void DeviceToPrinterRow_PrintClick(QObject* Sender);
    /// Inserts the palette's selected field at the caret of the row's template.
    void TicketField_DblClick(QObject* Sender);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ReadPanelHeights();

    friend class TMonitorSink;

    /// What the monitor shows of one frame, taken on the reader thread.
    struct TMonitorFrame
    {
        int Run = 0;
        std::string Json;
        bool HasKey = false;
        std::string DeviceId;
        std::string TnaKey;
    };

    /// A frame that the stream of monitor run `run` received.
    void WebSocketEvent(const TJsonValue* jv, int run);
    void BuildEventMonitor();
    void BuildEditors();
    /// Detaches the monitor from the stream and releases deleted rows; the destructor's first step.
    void CloseApplicationPage();
    void QueueMonitorFrame(TMonitorFrame frame);
    void ShowMonitorFrames();
    void ShowMonitorFrame(const TMonitorFrame& frame);
    void DetachRow(QFrame* row);
    /// Brings a row just added by the user into view and gives its first edit the focus.
    void ShowAddedRow(QScrollArea* owner, QFrame* row, QLineEdit* first);

    std::shared_ptr<TMonitorSink> FMonitorSink;
    /// Counts the monitor's starts and stops; each begins a run. Changed on the UI thread only.
    std::atomic<int> FMonitorRun{0};
    std::deque<TMonitorFrame> FMonitorFrames;
    bool FShowingMonitorFrames = false;
    /// What the two scroll boxes show: the header, then the rows.
    QWidget* FPrinterRows = nullptr;
    QWidget* FDeviceRows = nullptr;
    std::vector<QPointer<QFrame>> FDetachedRows;
};
