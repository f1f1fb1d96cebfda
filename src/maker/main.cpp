// solvina-maker: the window program. Answers --version, reads the screen's resolution, loads
// the program's fonts, registers the PNG format, then runs the main window until it is closed.
#include <QApplication>
#include <QScreen>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/Unit1.h"
#include "platform/Graphics.h"
#include "platform/SysUtils.h"
#include "png/KTZPNG.h"

namespace {

bool AsksForVersion(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    IgnoreWriteSignals();
    if (AsksForVersion(argc, argv)) {
        std::printf("solvina-maker %s\n", SOLVINA_VERSION);
        return 0;
    }

    QApplication app(argc, argv);

    // The screen's logical resolution, fixed before any font is made.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        SetPixelsPerInch(static_cast<int32_t>(std::lround(screen->logicalDotsPerInchY())));
    }
    InitSystemFonts();
    RegisterKTZPNG();

    Form1 = new TForm1();
    Form1->show();
    const int status = QApplication::exec();
    delete Form1;
    Form1 = nullptr;
    UnregisterKTZPNG();
    return status;
}
