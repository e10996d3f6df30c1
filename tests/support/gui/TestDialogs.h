#pragma once

#include <QString>

#include <deque>
#include <optional>
#include <vector>

#include "settings/Dialogs.h"

/// Dialogs answered by the test while it lives (put in place on construction, the previous ones back on
/// destruction): message texts are recorded; choosers take the next queued answer (nothing: cancelled).
class TTestDialogs : public IDialogs
{
public:
    TTestDialogs();
    ~TTestDialogs() override;
    TTestDialogs(const TTestDialogs&) = delete;
    TTestDialogs& operator=(const TTestDialogs&) = delete;

    void ShowMessage(QWidget* parent, const QString& text) override;
    std::optional<QString> ChooseFile(QWidget* parent, const QString& folder, const QString& fileName,
                                      const QString& filter) override;
    std::optional<QString> ChooseFolder(QWidget* parent, const QString& title, const QString& root) override;

    std::vector<QString> Messages;
    /// What the next choosers answer, in order; an empty text, or none left, cancels.
    std::deque<QString> Answers;
    /// What the choosers were opened with: folder and file name, or title and root.
    std::vector<std::pair<QString, QString>> Opened;

private:
    std::optional<QString> NextAnswer();

    IDialogs* FPrevious;
};
