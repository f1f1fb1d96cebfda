// solvina-maker: the window program. Reads the screen's resolution, loads the program's
// fonts, registers the PNG format, then runs the main window until it is closed.
#include <QApplication>
#include <QScreen>

#include <cmath>

#include "app/Unit1.h"
#include "platform/Graphics.h"
#include "platform/SysUtils.h"
#include "png/KTZPNG.h"

int main(int argc, char* argv[]) {
    IgnoreWriteSignals();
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
