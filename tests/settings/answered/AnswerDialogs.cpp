// Linked into the settings program for tests that run it as a child: every message box is written to stdout
// and answered at once, every chooser is cancelled.
#include <cstdio>

#include "settings/Dialogs.h"

namespace {

class TAnsweredDialogs : public IDialogs
{
public:
    void ShowMessage(QWidget* /*parent*/, const QString& text) override
    {
        std::printf("MESSAGE: %s\n", text.toStdString().c_str());
        std::fflush(stdout);
    }
    std::optional<QString> ChooseFile(QWidget*, const QString&, const QString&, const QString&) override
    {
        return std::nullopt;
    }
    std::optional<QString> ChooseFolder(QWidget*, const QString&, const QString&) override { return std::nullopt; }
};

TAnsweredDialogs GAnswered;
const bool GInstalled = (SetDialogs(&GAnswered), true);

} // namespace
