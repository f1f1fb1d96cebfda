/*
 * Shows a composed picture in a window of its own and lets the user save it, copy it or drag it
 * out as a PNG file. The picture on screen and the picture handed out are separate: the image
 * widget draws its own bitmap, while save, copy and drag read PreviewBitmap and PreviewMask. For
 * new content the caller sets the proposed name and the text, fills the widget's bitmap, calls
 * PictureChanged and KeepComposition, and then Show. Menu commands, drags and the close handler
 * run through RunHandler, so their errors end in an error box.
 */
#include "app/Unit2.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>

#include <cmath>

#include "app/Composition.h"
#include "app/FileNames.h"
#include "app/Startup.h"
#include "app/WindowPlace.h"

namespace {

// The preview window's resource, at 96 pixels per inch.
constexpr int kLeft = 520;
constexpr int kTop = 485;
constexpr int kOuterWidth = 423;
constexpr int kOuterHeight = 186;
constexpr int kFontPixels = 12;  // the window font's Height -12
constexpr const char* kFontFace = "ＭＳ Ｐゴシック";

// The picture as Qt shows it; with Mask, also its transparency (for programs that take an
// image rather than a file): alpha = 255 - the mask byte.
QImage ToQImage(const TBitmap& Bitmap, const TBitmap* Mask = nullptr) {
    // The loop reads four bytes a pixel, so Bitmap must be pf32bit, and Mask, when given, must
    // hold one byte a pixel and be at least as large.
    const int32_t width = Bitmap.Width();
    const int32_t height = Bitmap.Height();
    QImage image(width, height, Mask ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // A QImage is null when its memory cannot be had or a side is zero; scanLine must not be
    // reached then.
    if (image.isNull()) throw EOutOfResources();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = Bitmap.ScanLine(y);                // blue, green, red, 4th byte
        const uint8_t* t = Mask ? Mask->ScanLine(y) : nullptr;  // 0 opaque, 255 fully transparent
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* px = row + 4 * static_cast<ptrdiff_t>(x);
            // The bytes 10, 20, 30 with mask 55 become red 30, green 20, blue 10, alpha 200. The
            // colours are not multiplied by alpha, as Format_ARGB32 expects.
            out[x] = qRgba(px[2], px[1], px[0], t ? 255 - t[x] : 255);
        }
    }
    return image;
}

// Owns the folder of the dragged files; a child of the application object, so that the
// folder goes with it.
class TDragFolder final : public QObject {
public:
    using QObject::QObject;
    // QTemporaryDir replaces the X's to get a fresh folder and removes it with its contents when
    // destroyed.
    QTemporaryDir Dir{QDir::tempPath() + QStringLiteral("/solvina-drag-XXXXXX")};
};

}  // namespace

std::string DragFolder() {
    // The QPointer turns null when the application object deletes the folder, so a call under a
    // later application object makes a new one instead of using a dangling pointer.
    static QPointer<TDragFolder> folder;
    if (!folder) folder = new TDragFolder(QCoreApplication::instance());
    if (!folder->Dir.isValid()) {
        throw EDirCreateError(QFile::encodeName(QDir::tempPath()).toStdString() + "/solvina-drag-XXXXXX",
                              folder->Dir.errorString().toStdString());
    }
    return QFile::encodeName(folder->Dir.path()).toStdString();
}

// ---- TImage -------------------------------------------------------------------------------

TImage::TImage(QWidget* Parent) : QLabel(Parent) {
    setObjectName(QStringLiteral("Image1"));
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setContentsMargins(0, 0, 0, 0);
    move(0, 0);
}

void TImage::PictureChanged() {
    auto* bitmap = dynamic_cast<TBitmap*>(Picture.Graphic());
    // The cast also gives null for a picture that holds no TBitmap. The null pixmap set here is
    // what keeps mouseMoveEvent from starting a drag.
    if (!bitmap || bitmap->Empty()) {
        setPixmap(QPixmap());
        resize(0, 0);
        return;
    }
    QImage image;
    if (bitmap->PixelFormat() == pf32bit) {
        image = ToQImage(*bitmap);
    } else {
        // Converted in a copy, so that the bitmap in Picture keeps its own pixel format.
        TBitmap converted;
        converted.Assign(bitmap);
        converted.SetPixelFormat(pf32bit);
        image = ToQImage(converted);
    }
    // One picture pixel per device pixel: Qt then draws the pixmap without resampling.
    QPixmap pixmap = QPixmap::fromImage(image);
    // At a ratio of 1.5 a picture 300 pixels wide takes 200 logical pixels, which are 300 on the
    // screen again.
    pixmap.setDevicePixelRatio(DevicePixelRatio());
    setPixmap(pixmap);
    resize(ShownSize(image.width(), image.height()));  // sizes itself to the picture
}

void TImage::mousePressEvent(QMouseEvent* Event) {
    pressed_ = Event->button() == Qt::LeftButton;
    pressedAt_ = Event->position().toPoint();
    if (pressed_) {
        Event->accept();  // the moves that follow come here
    } else {
        QLabel::mousePressEvent(Event);
    }
}

void TImage::mouseMoveEvent(QMouseEvent* Event) {
    if (pressed_ && (Event->buttons() & Qt::LeftButton) &&
        (Event->position().toPoint() - pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the callback, because the drag runs its own event loop and the release
        // may not arrive here; one press starts at most one drag.
        pressed_ = false;
        if (OnStartDrag && !pixmap().isNull()) OnStartDrag();
        return;
    }
    QLabel::mouseMoveEvent(Event);
}

QSize TImage::ShownSize(int Width, int Height) {
    const double ratio = DevicePixelRatio();
    // Rounded up so that the last column or row is not cut off: 301 pixels at a ratio of 2 need
    // 151 logical ones.
    return {static_cast<int>(std::ceil(Width / ratio)), static_cast<int>(std::ceil(Height / ratio))};
}

// ---- TForm2 -------------------------------------------------------------------------------

TForm2::TForm2(TDialogs& Dialogs) : QMainWindow(nullptr), SaveDialog1(Dialogs), dialogs_(&Dialogs) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QString::fromUtf8("プレビュー"));
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(QRgb(static_cast<uint32_t>(ColorToRGB(clBtnFace)))));
    setPalette(p);
    QFont font(QString::fromUtf8(kFontFace));
    font.setPixelSize(ScaleToScreen(kFontPixels));
    setFont(font);

    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    File1 = MainMenu1->addMenu(QString::fromUtf8("ファイル(&F)"));
    File1->setObjectName(QStringLiteral("File1"));
    Save1 = File1->addAction(QString::fromUtf8("保存(&S)"));
    Save1->setObjectName(QStringLiteral("Save1"));
    Close1 = File1->addAction(QString::fromUtf8("閉じる(&C)"));
    Close1->setObjectName(QStringLiteral("Close1"));
    Edit1 = MainMenu1->addMenu(QString::fromUtf8("編集(&E)"));
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Copy1 = Edit1->addAction(QString::fromUtf8("コピー(&C)"));
    Copy1->setObjectName(QStringLiteral("Copy1"));
    Copy1->setShortcut(QKeySequence::Copy);

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    // The image keeps the size that PictureChanged gives it, and scroll bars appear when it is
    // larger than the view.
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1 = new TImage(ScrollBox1);
    ScrollBox1->setWidget(Image1);
    setCentralWidget(ScrollBox1);
    Image1->OnStartDrag = [this] { StartDrag(); };

    SaveDialog1.Filter = PngSaveFilter;
    SaveDialog1.DefaultExt = PngDefaultExt;

    // At its designed place where the screen shows it there, else on the screen; the outer
    // size is fitted once the frame is known.
    const QRect placed = DesignedPlaceOnScreen();
    // This size includes the window frame, but resize sets the size without it. FitOuterSize takes
    // the difference off later.
    outerSize_ = placed.size();
    move(placed.topLeft());
    resize(outerSize_);

    connect(Save1, &QAction::triggered, this, [this] {
        RunHandler(
            *dialogs_, [this] { Save1Click(Save1); }, this);
    });
    connect(Close1, &QAction::triggered, this, [this] {
        RunHandler(
            *dialogs_, [this] { Close1Click(Close1); }, this);
    });
    connect(Copy1, &QAction::triggered, this, [this] {
        RunHandler(
            *dialogs_, [this] { Copy1Click(Copy1); }, this);
    });

    // The bitmaps exist from here until FormDestroy; KeepComposition and the commands use them
    // without a null check.
    FormCreate(this);
}

TForm2::~TForm2() { FormDestroy(this); }

void TForm2::FormCreate(QObject*) {
    PreviewMask = std::make_unique<TBitmap>();
    PreviewBitmap = std::make_unique<TBitmap>();
    // One byte a pixel, as ToQImage reads the mask.
    PreviewMask->SetPixelFormat(pf8bit);
}

void TForm2::FormDestroy(QObject*) {
    PreviewMask.reset();
    PreviewBitmap.reset();
}

void TForm2::Save1Click(QObject*) {
    if (!SaveDialog1.Execute()) return;
    // Writes the kept composition, not the bitmap on screen. FileName stays as accepted, so the
    // next save of the same content proposes it again.
    SavePngWithAlpha(SaveDialog1.FileName, *PreviewBitmap, *PreviewMask);
}

void TForm2::Close1Click(QObject*) { close(); }

// The clipboard takes ownership of the data, hence release. No file is written for a copy.
void TForm2::Copy1Click(QObject*) { QGuiApplication::clipboard()->setMimeData(ImageData(false).release()); }

std::unique_ptr<QMimeData> TForm2::ImageData(bool WithFile) {
    // Encoded once, so the "image/png" data and the dragged file hold the same bytes.
    const std::vector<uint8_t> png = PngWithAlphaBytes(*PreviewBitmap, *PreviewMask);
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QStringLiteral("image/png"),
                  QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size())));
    mime->setImageData(ToQImage(*PreviewBitmap, PreviewMask.get()));
    if (WithFile) {
        const std::string file = DragFolder() + "/" + PictureFileName(PreviewText);
        TMemoryStream stream;
        stream.Write(png.data(), static_cast<int64_t>(png.size()));
        // The file must be complete before its URL is handed out, since the drop target reads it
        // by path.
        stream.SaveToFile(file);
        mime->setUrls({QUrl::fromLocalFile(QFile::decodeName(file.c_str()))});
    }
    return mime;
}

void TForm2::StartDrag() {
    RunHandler(
        *dialogs_,
        [this] {
            auto* drag = new QDrag(this);
            drag->setMimeData(ImageData(true).release());
            // Returns only when the drag has ended; just a copy is offered, so the target is not
            // asked to move the file away.
            drag->exec(Qt::CopyAction);
        },
        this);
}

void TForm2::KeepComposition(TABitmap& Composition) {
    // Button1Click frees its composition when it returns, so the colours and the transparency are
    // taken over here for later commands.
    PreviewBitmap->Assign(&Composition);
    AlphaToMask(*PreviewMask, Composition);
}

void TForm2::Show() {
    show();
    raise();
    activateWindow();
    // Comes after show, because before it the window may have no handle to ask for frame margins.
    if (!outerSizeFitted_) FitOuterSize();
}

QRect TForm2::DesignedPlaceOnScreen() {
    const int left = ScaleToScreen(kLeft);
    const int top = ScaleToScreen(kTop);
    const TRect designed =
        Rect(left, top, left + ScaleToScreen(kOuterWidth), top + ScaleToScreen(kOuterHeight));
    const QScreen* screen = QGuiApplication::screenAt(QPoint(left, top));
    // When no screen contains the designed corner, the primary one is used; without any screen the
    // area is empty.
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // Right and bottom are computed from the width and height because QRect::right() is left +
    // width - 1, while these rectangles end one past the last pixel.
    const TRect placed = PlaceOnScreen(
        designed, Rect(area.left(), area.top(), area.left() + area.width(), area.top() + area.height()));
    return {placed.Left, placed.Top, placed.Right - placed.Left, placed.Bottom - placed.Top};
}

void TForm2::FitOuterSize() {
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // An outer size of 423 by 186 with a frame of 4 left, 4 right, 30 top and 4 bottom leaves 415
    // by 152.
    resize(outerSize_.width() - frame.left() - frame.right(),
           outerSize_.height() - frame.top() - frame.bottom());
    // A window manager may report the frame only after mapping: then the first move after
    // showing fits once more. Without any frame the first fit stands.
    outerSizeFitted_ = !frame.isNull() || fitTried_;
    // Set after the test above, so a first fit without a frame leaves the size open and a second
    // one settles it.
    fitTried_ = true;
}

void TForm2::moveEvent(QMoveEvent* Event) {
    QMainWindow::moveEvent(Event);
    // Moves before the window is visible, such as the constructor's, are passed over; they would
    // use up the one retry before a frame can be known.
    if (!outerSizeFitted_ && isVisible()) FitOuterSize();
}

void TForm2::closeEvent(QCloseEvent* Event) {
    // Stays in force when no handler is set, or when the handler raises an error before it changes
    // the action.
    TCloseAction action = caHide;
    if (OnClose)
        RunHandler(
            *dialogs_, [&] { OnClose(this, action); }, this);
    switch (action) {
        case caNone: Event->ignore(); break;
        case caHide: Event->accept(); break;
        case caMinimize:
            Event->ignore();
            showMinimized();
            break;
        case caFree:
            Event->accept();
            // Deleting at once would destroy the window inside its own event handler. With
            // FormClose as the handler Form2 is already nullptr here, so the next preview gets a
            // new window and not this one.
            deleteLater();  // after the events already queued for the window
            break;
    }
}
