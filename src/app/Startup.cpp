/*
 * Passes the primary screen's pixel density to the font code, keeps its pixel ratio for later
 * layout, and loads Qt's Japanese texts. The Qt application object must exist first, as both the
 * screen and the translator depend on it. The density should be set before fonts or windows are
 * measured.
 */
#include "app/Startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QScreen>

#include <cmath>

#include "platform/Graphics.h"

namespace {
double gDevicePixelRatio = 1.0;
}  // namespace

void UseScreenResolution() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const double ratio = screen->devicePixelRatio();
    gDevicePixelRatio = ratio > 0 ? ratio : 1.0;
    // A logical 96 dots per inch at a ratio of 1.5 gives 144.
    SetPixelsPerInch(static_cast<int32_t>(std::lround(screen->logicalDotsPerInchY() * gDevicePixelRatio)));
}

double DevicePixelRatio() { return gDevicePixelRatio; }

QString QtJapaneseTranslationFile() {
    return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath(QStringLiteral("qtbase_ja.qm"));
}

std::unique_ptr<QTranslator> InstallQtJapanese() {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QtJapaneseTranslationFile())) return nullptr;
    // On failure the translator is destroyed with the pointer.
    if (!QCoreApplication::installTranslator(translator.get())) return nullptr;
    return translator;
}
