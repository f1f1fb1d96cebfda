#include "app/Startup.h"

#include <QGuiApplication>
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
    SetPixelsPerInch(static_cast<int32_t>(std::lround(screen->logicalDotsPerInchY() * gDevicePixelRatio)));
}

double DevicePixelRatio() { return gDevicePixelRatio; }
