#pragma once

#include <QString>

class QWidget;

/// Saves what `widget` shows as <build>/screens/<name>.png for a reviewer; false when it cannot be written.
bool SaveScreen(QWidget* widget, const QString& name);
/// As SaveScreen, but of the state shown now: events already posted (a queued completion that would end that
/// state) are not delivered first.
bool SaveScreenAsIs(QWidget* widget, const QString& name);
