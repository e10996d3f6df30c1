#pragma once

#include <QString>

#include <optional>

class QWidget;

/// Every message box and file or folder chooser of the program goes through here, so that tests can answer
/// them instead of a user. UI thread only.
class IDialogs
{
public:
    virtual ~IDialogs() = default;

    /// A message box with one OK button; returns when it is closed.
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
    /// A file-open dialog starting in `folder` with `fileName` proposed; the chosen path, or nothing when
    /// cancelled.
    virtual std::optional<QString> ChooseFile(QWidget* parent, const QString& folder, const QString& fileName,
                                              const QString& filter) = 0;
    /// A folder chooser titled `title` starting at `root`; the chosen folder, or nothing when cancelled.
    virtual std::optional<QString> ChooseFolder(QWidget* parent, const QString& title, const QString& root) = 0;
};

/// The dialogs in use: the ones put in place by SetDialogs, else the real Qt dialogs.
IDialogs& Dialogs();
/// Puts `dialogs` in place of the real ones (null: the real ones again) and returns what was in place before.
/// Not owned; it must outlive its use. Safe to call before main() runs.
IDialogs* SetDialogs(IDialogs* dialogs);
