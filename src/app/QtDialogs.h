// QtDialogs: the dialogs of the running program behind TDialogs (QColorDialog, Qt's own
// QFileDialog, which asks before it replaces a file, and QMessageBox), and the colour and
// filter forms the toolkit takes.
#pragma once

#include <QColor>

#include <string>

#include "app/Dialogs.h"
#include "platform/Types.h"

// The real dialogs, each modal for the whole application while it runs.
TDialogs& QtDialogs();

// A save dialog's filter ("description|patterns|...") in the form QFileDialog takes:
// "αチャンネル付PNG|*.png" gives "αチャンネル付PNG (*.png)"; entries are joined by ";;" and the
// patterns of one entry, separated by ";", by blanks.
std::string QtNameFilter(const std::string& Filter);

// A colour (system colours resolved) as the toolkit's colour, and back (red lowest).
QColor ToQColor(TColor Color);
TColor FromQColor(const QColor& Color);
