#include "app/Unit2.h"

#include <QCloseEvent>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPixmap>
#include <QScrollArea>
#include <QWindow>

#include <cmath>

#include "app/Composition.h"
#include "app/Startup.h"

namespace {

// The preview window's resource, at 96 pixels per inch.
constexpr int kLeft = 520;
constexpr int kTop = 485;
constexpr int kOuterWidth = 423;
constexpr int kOuterHeight = 186;
constexpr int kFontPixels = 12;  // the window font's Height -12
constexpr const char* kFontFace = "ＭＳ Ｐゴシック";

QImage ToQImage(const TBitmap& Bitmap) {
    const int32_t width = Bitmap.Width();
    const int32_t height = Bitmap.Height();
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) throw EOutOfResources();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = Bitmap.ScanLine(y);  // blue, green, red, 4th byte
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* px = row + 4 * static_cast<ptrdiff_t>(x);
            out[x] = qRgb(px[2], px[1], px[0]);
        }
    }
    return image;
}

}  // namespace

// ---- TImage -------------------------------------------------------------------------------

TImage::TImage(QWidget* Parent) : QLabel(Parent) {
    setObjectName(QStringLiteral("Image1"));
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setContentsMargins(0, 0, 0, 0);
    move(0, 0);
}

void TImage::PictureChanged() {
    auto* bitmap = dynamic_cast<TBitmap*>(Picture.Graphic());
    if (!bitmap || bitmap->Empty()) {
        setPixmap(QPixmap());
        resize(0, 0);
        return;
    }
    QImage image;
    if (bitmap->PixelFormat() == pf32bit) {
        image = ToQImage(*bitmap);
    } else {
        TBitmap converted;
        converted.Assign(bitmap);
        converted.SetPixelFormat(pf32bit);
        image = ToQImage(converted);
    }
    // One picture pixel per device pixel: Qt then draws the pixmap without resampling.
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(DevicePixelRatio());
    setPixmap(pixmap);
    resize(ShownSize(image.width(), image.height()));  // sizes itself to the picture
}

QSize TImage::ShownSize(int Width, int Height) {
    const double ratio = DevicePixelRatio();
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

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1 = new TImage(ScrollBox1);
    ScrollBox1->setWidget(Image1);
    setCentralWidget(ScrollBox1);

    SaveDialog1.Filter = PngSaveFilter;
    SaveDialog1.DefaultExt = PngDefaultExt;

    // At its fixed place; the outer size is fitted once the frame is known.
    move(ScaleToScreen(kLeft), ScaleToScreen(kTop));
    resize(ScaleToScreen(kOuterWidth), ScaleToScreen(kOuterHeight));

    connect(Save1, &QAction::triggered, this,
            [this] { RunHandler(*dialogs_, [this] { Save1Click(Save1); }, this); });
    connect(Close1, &QAction::triggered, this,
            [this] { RunHandler(*dialogs_, [this] { Close1Click(Close1); }, this); });

    FormCreate(this);
}

TForm2::~TForm2() { FormDestroy(this); }

void TForm2::FormCreate(QObject*) {
    PreviewMask = std::make_unique<TBitmap>();
    PreviewBitmap = std::make_unique<TBitmap>();
    PreviewMask->SetPixelFormat(pf8bit);
}

void TForm2::FormDestroy(QObject*) {
    PreviewMask.reset();
    PreviewBitmap.reset();
}

void TForm2::Save1Click(QObject*) {
    if (!SaveDialog1.Execute()) return;
    SavePngWithAlpha(SaveDialog1.FileName, *PreviewBitmap, *PreviewMask);
}

void TForm2::Close1Click(QObject*) { close(); }

void TForm2::Show() {
    show();
    raise();
    activateWindow();
    if (!outerSizeFitted_) FitOuterSize();
}

void TForm2::FitOuterSize() {
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    resize(ScaleToScreen(kOuterWidth) - frame.left() - frame.right(),
           ScaleToScreen(kOuterHeight) - frame.top() - frame.bottom());
    // A window manager may report the frame only after mapping: then the first move after
    // showing fits once more. Without any frame the first fit stands.
    outerSizeFitted_ = !frame.isNull() || fitTried_;
    fitTried_ = true;
}

void TForm2::moveEvent(QMoveEvent* Event) {
    QMainWindow::moveEvent(Event);
    if (!outerSizeFitted_ && isVisible()) FitOuterSize();
}

void TForm2::closeEvent(QCloseEvent* Event) {
    TCloseAction action = caHide;
    if (OnClose) RunHandler(*dialogs_, [&] { OnClose(this, action); }, this);
    switch (action) {
        case caNone:
            Event->ignore();
            break;
        case caHide:
            Event->accept();
            break;
        case caMinimize:
            Event->ignore();
            showMinimized();
            break;
        case caFree:
            Event->accept();
            deleteLater();  // after the events already queued for the window
            break;
    }
}
