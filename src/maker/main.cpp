// solvina-maker: the window program. Answers --help and --version, opens the window system
// (or says in one line why it cannot), refuses arguments that are not Qt's own, loads Qt's
// Japanese texts, reads the screen's resolution, loads the program's fonts, registers the PNG
// format, then runs the main window until it is closed.
#include <QApplication>
#include <QByteArray>
#include <QDebug>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/Startup.h"
#include "app/Unit1.h"
#include "platform/Graphics.h"
#include "platform/SysUtils.h"
#include "png/KTZPNG.h"

namespace {

// What Qt says while it opens the window system, held back until the outcome is known: shown
// as it came when the window system opens, summed up in one line when it cannot.
QStringList gStartUpMessages;

void HoldStartUpMessage(QtMsgType Type, const QMessageLogContext&, const QString& Message) {
    if (Type != QtFatalMsg) {
        gStartUpMessages << Message;
        return;
    }
    // Qt would abort: no platform could be opened.
    const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY") &&
                           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                           qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    QString reason = noDisplay ? QStringLiteral("no display (DISPLAY is not set)")
                               : (gStartUpMessages.isEmpty() ? Message : gStartUpMessages.first());
    reason.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(
        stderr,
        "solvina-maker: cannot open the window: %s; the command-line tool solvina renders without one\n",
        reason.trimmed().toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

constexpr int kExitBadUsage = 2;

constexpr char kHelp[] =
    "Solvina Text Maker: the window that turns a line of text into a decorative PNG image\n"
    "Usage: solvina-maker [OPTIONS] [Qt options]\n"
    "\n"
    "Options:\n"
    "  -h,--help   print this help and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Qt's own options, such as -platform NAME or -style NAME, are passed to Qt.\n"
    "The window takes no other argument; the command-line tool solvina renders without one.\n";

// Argument is present exactly as written.
bool Asks(int argc, char* argv[], const char* Argument) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], Argument) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    IgnoreWriteSignals();
    // Help and the version are answered before the window system is opened.
    if (Asks(argc, argv, "-h") || Asks(argc, argv, "--help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (Asks(argc, argv, "--version")) {
        std::printf("solvina-maker %s\n", SOLVINA_VERSION);
        return 0;
    }

    const QtMessageHandler previous = qInstallMessageHandler(HoldStartUpMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    // Qt has taken its own options out of the arguments; anything left is not understood.
    if (argc > 1) {
        std::fprintf(stderr, "solvina-maker: unknown argument \"%s\" (see solvina-maker --help)\n", argv[1]);
        return kExitBadUsage;
    }
    for (const QString& message : gStartUpMessages) qWarning().noquote() << message;
    gStartUpMessages.clear();

    const std::unique_ptr<QTranslator> japanese = InstallQtJapanese();
    // The screen's resolution, fixed before any font is made.
    UseScreenResolution();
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
