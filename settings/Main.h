#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class TFAppConfig;
class TSplitter;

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

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ReadPanelHeights();
    /// Rebuilds the printer and device editors from the settings key, then shows the application page.
    void LoadPrintersAndDevices();
};
