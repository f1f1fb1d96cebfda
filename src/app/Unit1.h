// Unit1: the main window TForm1 (the string, the text colour, the size, the preview switch and
// the commands 作成, 変更 and 終了), the globals Form1 and Form2, and the glue every window
// handler runs through: an error raised inside a handler is shown in an error box captioned
// with the application title, and the program goes on.
#pragma once

#include <QFrame>
#include <QWidget>

#include <functional>
#include <string>

#include "app/Dialogs.h"
#include "app/QtDialogs.h"
#include "platform/Graphics.h"

class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class TForm2;

// What a window does when it is asked to close (its close handler may change it).
enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(QObject* Sender, TCloseAction& Action)>;

// The application title (the caption of error boxes); the main window sets it at creation.
std::string ApplicationTitle();
void SetApplicationTitle(const std::string& Title);

// Runs one event handler of the window Owner. An error it raises ends it and is shown by
// Dialogs.ShowError over Owner with the application title and ErrorDisplayText; nothing
// escapes into the event loop.
void RunHandler(TDialogs& Dialogs, const std::function<void()>& Handler, QWidget* Owner = nullptr);

// A layout length given at 96 pixels per inch, in the logical pixels of a screen of
// PixelsPerInch device pixels per inch at DevicePixelRatio.
int ScaleToScreen(int Length96);

// The colour swatch: a raised panel without caption that never takes the focus.
class TPanel : public QFrame {
public:
    explicit TPanel(QWidget* Parent);
    TColor Color() const { return color_; }
    void SetColor(TColor Value);

private:
    TColor color_ = clBlack;
};

class TForm1 : public QWidget {
public:
    // Dialogs: nullptr for QtDialogs(). FormCreate runs during construction.
    explicit TForm1(TDialogs* Dialogs = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* Button1;
    TColorDialog ColorDialog1;
    TSaveDialog SaveDialog1;
    QLabel* Label2;
    TPanel* Panel1;
    QPushButton* Button3;
    QPushButton* Button2;
    QLabel* Label3;
    QLineEdit* Edit2;
    QLabel* Label4;
    QCheckBox* CheckBox1;

    // The template of the rendering font (the window's font).
    TFont Font;

    void FormCreate(QObject* Sender);
    // 作成: compose the string, then show it in the preview or save it at once.
    void Button1Click(QObject* Sender);
    // 変更: the colour dialog; an accepted colour becomes the swatch's.
    void Button3Click(QObject* Sender);
    // 終了: closes the main window, which ends the program.
    void Button2Click(QObject* Sender);
    // The preview window's close handler: the window is freed and Form2 becomes nullptr.
    void FormClose(QObject* Sender, TCloseAction& Action);

    TDialogs& Dialogs() { return *dialogs_; }

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void CreateControls();
    // Connects a button to a handler that runs through RunHandler.
    void Connect(QPushButton* Button, void (TForm1::*Handler)(QObject*));

    TDialogs* dialogs_;
};

// The main window, set by the start-up sequence.
extern TForm1* Form1;
// The preview window; nullptr at start and whenever none exists. Only Button1Click sets it
// and only FormClose clears it (and the main window's end, which takes the preview along).
extern TForm2* Form2;
