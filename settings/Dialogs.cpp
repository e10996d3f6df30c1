/*
 * Puts one replaceable object between the program and Qt's modal dialogs. Callers go through
 * Dialogs(), which picks the target anew at each call, so a replacement set by SetDialogs takes
 * effect from the next call.
 */
#include "settings/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {

class TQtDialogs : public IDialogs
{
public:
    void ShowMessage(QWidget* parent, const QString& text) override
    {
        QMessageBox::information(parent, QApplication::applicationDisplayName(), text);
    }

    std::optional<QString> ChooseFile(QWidget* parent, const QString& folder, const QString& fileName,
                                      const QString& filter) override
    {
        // The empty title leaves the caption to Qt.
        QFileDialog dialog(parent, QString(), folder, filter);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.selectFile(fileName);
        // Accepting without a selection counts as cancelling, which also keeps constFirst() off an
        // empty list.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }

    std::optional<QString> ChooseFolder(QWidget* parent, const QString& title, const QString& root) override
    {
        const QString folder = QFileDialog::getExistingDirectory(parent, title, root);
        if (folder.isEmpty())
            return std::nullopt;
        return folder;
    }
};

// Constant-initialised, so a test seam may be put in place by a static initialiser of another unit.
IDialogs* GDialogs = nullptr;

} // namespace

IDialogs& Dialogs()
{
    // Built on the first call, so it does not depend on the order of static initialisers.
    static TQtDialogs real;
    return GDialogs ? *GDialogs : real;
}

// Returns null when the real dialogs were in use; passing the result back later restores either
// case.
IDialogs* SetDialogs(IDialogs* dialogs)
{
    IDialogs* previous = GDialogs;
    GDialogs = dialogs;
    return previous;
}
