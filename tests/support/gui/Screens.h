#pragma once

#include <QString>

class QWidget;

/// Saves what `widget` shows as <build>/screens/<name>.png for a reviewer; false when it cannot be written.
bool SaveScreen(QWidget* widget, const QString& name);
