// Startup: what the window program settles before its first window: the resolution that
// point sizes are drawn at (the screen's device pixels per inch) and Qt's own Japanese texts
// for the standard dialogs and buttons.
#pragma once

#include <QString>
#include <QTranslator>

#include <memory>

// Reads the primary screen once: PixelsPerInch becomes its logical resolution times its
// device pixel ratio, so that a point size is drawn at the pixels the screen really shows,
// and DevicePixelRatio keeps the ratio. Without a screen both stay as they are.
void UseScreenResolution();

// Device pixels per logical (layout) pixel of the screen read by UseScreenResolution; 1
// until then.
double DevicePixelRatio();

// Where Qt's Japanese translation of its own texts lives (qtbase_ja.qm of Qt's translation
// folder).
QString QtJapaneseTranslationFile();

// Loads that translation and installs it in the application, so that the file and colour
// dialogs and the message boxes' buttons read Japanese. The translator stays installed while
// the returned object lives; nullptr when the file is missing or unreadable.
std::unique_ptr<QTranslator> InstallQtJapanese();
