// Unit2: the preview window TForm2. It shows the last composition over white, keeps a copy of
// the composition and its transparency mask, saves them from its menu "ファイル(&F)", copies
// them from "編集(&E)" and lets the picture be dragged out as a PNG file.
#pragma once

#include <QLabel>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>

#include "app/Dialogs.h"
#include "app/Unit1.h"
#include "platform/Graphics.h"

class QAction;
class QCloseEvent;
class QMenu;
class QMenuBar;
class QMimeData;
class QMouseEvent;
class QMoveEvent;
class QScrollArea;
class TABitmap;

// A picture shown at its own size in the top-left corner.
class TImage : public QLabel {
public:
    explicit TImage(QWidget* Parent);

    TPicture Picture;
    // Shows what Picture holds now (call after drawing into Picture.Bitmap()), one picture
    // pixel per device pixel, and takes the picture's size.
    void PictureChanged();
    // The size in logical pixels of a picture of Width x Height device pixels (rounded up).
    static QSize ShownSize(int Width, int Height);

    // Called when the user drags the picture away (the press and a move past the drag distance).
    std::function<void()> OnStartDrag;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;

private:
    QPoint pressedAt_;
    bool pressed_ = false;
};

// The folder of the dragged files: made at the first drag, removed with everything in it when
// the application object goes (at the end of the program).
std::string DragFolder();

class TForm2 : public QMainWindow {
public:
    // FormCreate runs during construction; the window has no owner.
    explicit TForm2(TDialogs& Dialogs);
    ~TForm2() override;
    TForm2(const TForm2&) = delete;
    TForm2& operator=(const TForm2&) = delete;

    QScrollArea* ScrollBox1;
    TImage* Image1;
    QMenuBar* MainMenu1;
    QMenu* File1;
    QAction* Save1;
    QAction* Close1;
    QMenu* Edit1;
    QAction* Copy1;
    TSaveDialog SaveDialog1;

    // The string the shown picture was made from; names a dragged file.
    std::string PreviewText;

    // Installed by the main window: decides what closing does (caHide when not set).
    TCloseEvent OnClose;

    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    // 保存(&S): writes the kept composition with its mask as a PNG file with alpha.
    void Save1Click(QObject* Sender);
    // 閉じる(&C)
    void Close1Click(QObject* Sender);
    // コピー(&C), Ctrl+C: the kept composition on the clipboard, as the PNG file that 保存(&S)
    // writes (image/png) and as an image with its transparency.
    void Copy1Click(QObject* Sender);

    // What the clipboard and a drag carry: image/png and the image; with a file, also the
    // PNG written under PictureFileName(PreviewText) in DragFolder(), as its URL.
    std::unique_ptr<QMimeData> ImageData(bool WithFile);

    // Makes the window visible (at its intended outer size the first time) and raises it.
    void Show();

    // Keeps a copy of Composition and its transparency mask for 保存(&S).
    void KeepComposition(TABitmap& Composition);
    // What 保存(&S) writes.
    const TBitmap& KeptBitmap() const { return *PreviewBitmap; }
    const TBitmap& KeptMask() const { return *PreviewMask; }

protected:
    void closeEvent(QCloseEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;

private:
    // The outer rectangle the window opens in: the designed one, scaled to the screen, where
    // the screen's available area holds it; otherwise moved onto that area (PlaceOnScreen).
    static QRect DesignedPlaceOnScreen();
    void FitOuterSize();
    void StartDrag();

    TDialogs* dialogs_;
    std::unique_ptr<TBitmap> PreviewMask;    // 8 bits per pixel
    std::unique_ptr<TBitmap> PreviewBitmap;  // 32-bit copy of the composition shown
    QSize outerSize_;                        // the frame included
    bool outerSizeFitted_ = false;
    bool fitTried_ = false;
};
