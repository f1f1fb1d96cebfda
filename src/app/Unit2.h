// Unit2: the preview window TForm2. It shows the last composition over white, keeps a copy of
// the composition and its transparency mask, and saves them from its menu "ファイル(&F)".
#pragma once

#include <QLabel>
#include <QMainWindow>

#include <memory>

#include "app/Dialogs.h"
#include "app/Unit1.h"
#include "platform/Graphics.h"

class QAction;
class QCloseEvent;
class QMenu;
class QMenuBar;
class QMoveEvent;
class QScrollArea;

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
};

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
    TSaveDialog SaveDialog1;

    // Installed by the main window: decides what closing does (caHide when not set).
    TCloseEvent OnClose;

    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    // 保存(&S): writes the kept composition with its mask as a PNG file with alpha.
    void Save1Click(QObject* Sender);
    // 閉じる(&C)
    void Close1Click(QObject* Sender);

    // Makes the window visible (at its intended outer size the first time) and raises it.
    void Show();

    // What 保存(&S) writes.
    const TBitmap& KeptBitmap() const { return *PreviewBitmap; }
    const TBitmap& KeptMask() const { return *PreviewMask; }

protected:
    void closeEvent(QCloseEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;

private:
    friend class TForm1;  // 作成 hands over the image and the mask

    void FitOuterSize();

    TDialogs* dialogs_;
    std::unique_ptr<TBitmap> PreviewMask;    // 8 bits per pixel
    std::unique_ptr<TBitmap> PreviewBitmap;  // 32-bit copy of the composition shown
    bool outerSizeFitted_ = false;
    bool fitTried_ = false;
};
