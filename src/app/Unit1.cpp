#include "app/Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "app/Composition.h"
#include "app/FileNames.h"
#include "app/Startup.h"
#include "app/TextInput.h"
#include "app/Unit2.h"
#include "imaging/ABitmap.h"

TForm1* Form1 = nullptr;
TForm2* Form2 = nullptr;

namespace {

// The main window's resource, at 96 pixels per inch.
constexpr int kClientWidth = 349;
constexpr int kClientHeight = 87;
constexpr int kFontPixels = 12;  // the window font's Height -12
constexpr const char* kCaption = "ソルヴィナ風文字列メーカー";
constexpr const char* kDefaultSize = "48";

QString FromUtf8(const std::string& Text) { return QString::fromStdString(Text); }

// The size box takes only digits from the keyboard; editing keys and shortcuts still work,
// and text can still arrive by pasting (the composition treats it as untrusted).
class TDigitsOnlyFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(Event);
            if (IsRefused(*key)) return true;
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    static bool IsRefused(const QKeyEvent& Key) {
        if (Key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
        for (const QChar c : Key.text()) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) continue;  // editing keys
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return true;
        }
        return false;
    }
};

// The string box holds one line of printable text: what arrives by pasting, dropping or an
// input method goes through the text rule that the page's box and the command line share.
class TSingleLineValidator final : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& Input, int& Pos) const override {
        std::u16string text(reinterpret_cast<const char16_t*>(Input.utf16()),
                            static_cast<std::size_t>(Input.size()));
        std::size_t cursor = Pos < 0 ? 0 : static_cast<std::size_t>(Pos);
        KeepOneLine(text, cursor);
        if (text.size() != static_cast<std::size_t>(Input.size())) {
            Input = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
            Pos = static_cast<int>(cursor);
        }
        return Acceptable;
    }
};

}  // namespace

// ---- the glue of every handler ----------------------------------------------------------

std::string ApplicationTitle() { return QCoreApplication::applicationName().toStdString(); }

void SetApplicationTitle(const std::string& Title) { QCoreApplication::setApplicationName(FromUtf8(Title)); }

void RunHandler(TDialogs& Dialogs, const std::function<void()>& Handler, QWidget* Owner) {
    try {
        Handler();
    } catch (const std::exception& e) {
        Dialogs.ShowError(ApplicationTitle(), ErrorDisplayText(e), Owner);
    }
}

int ScaleToScreen(int Length96) {
    // Qt lays windows out in logical pixels and scales them by the device pixel ratio itself.
    const auto logical = static_cast<int32_t>(std::lround(PixelsPerInch() / DevicePixelRatio()));
    return MulDiv(Length96, logical, 96);
}

// ---- TPanel -------------------------------------------------------------------------------

TPanel::TPanel(QWidget* Parent) : QFrame(Parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(2);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    SetColor(clBlack);
}

void TPanel::SetColor(TColor Value) {
    color_ = Value;
    QPalette p = palette();
    p.setColor(QPalette::Window, ToQColor(Value));
    setPalette(p);
}

// ---- TForm1 -------------------------------------------------------------------------------

namespace {
TDialogs& Resolve(TDialogs* Dialogs) { return Dialogs ? *Dialogs : QtDialogs(); }
}  // namespace

TForm1::TForm1(TDialogs* Dialogs)
    : ColorDialog1(Resolve(Dialogs)),
      SaveDialog1(Resolve(Dialogs)),
      Font(MakeMainWindowFont()),
      dialogs_(&Resolve(Dialogs)) {
    CreateControls();
    FormCreate(this);
}

TForm1::~TForm1() {
    // The end of the main window is the end of the program, which takes the preview along.
    delete Form2;
    Form2 = nullptr;
}

void TForm1::CreateControls() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8(kCaption));
    setFixedSize(ScaleToScreen(kClientWidth), ScaleToScreen(kClientHeight));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, ToQColor(clBtnFace));
    setPalette(p);

    QFont font(QString::fromStdString(Font.Name));
    font.setPixelSize(ScaleToScreen(kFontPixels));
    setFont(font);

    const auto place = [](QWidget* w, const char* name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(ScaleToScreen(left), ScaleToScreen(top), ScaleToScreen(width), ScaleToScreen(height));
    };
    // Labels size themselves to their text; they only ever grow.
    const auto label = [&](const char* name, const char* text, int left, int top, int width, int height) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        place(l, name, left, top, width, height);
        if (l->sizeHint().width() > l->width()) l->resize(l->sizeHint().width(), l->height());
        return l;
    };
    const auto button = [&](const char* name, const char* text, int left, int top, int width, int height) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        place(b, name, left, top, width, height);
        b->setAutoDefault(false);  // neither Enter nor Escape triggers a button
        b->setDefault(false);
        return b;
    };

    Label1 = label("Label1", "文字列", 6, 8, 36, 12);
    Edit1 = new QLineEdit(this);
    place(Edit1, "Edit1", 54, 5, 289, 20);
    Edit1->setMaxLength(std::numeric_limits<int>::max());
    Edit1->setValidator(new TSingleLineValidator(Edit1));
    Button1 = button("Button1", "作成", 158, 58, 91, 25);
    Label2 = label("Label2", "文字色", 6, 34, 36, 12);
    Panel1 = new TPanel(this);
    place(Panel1, "Panel1", 54, 29, 41, 24);
    Button3 = button("Button3", "変更", 102, 29, 75, 25);
    Button2 = button("Button2", "終了", 254, 58, 91, 25);
    Label3 = label("Label3", "文字サイズ", 206, 35, 58, 12);
    Edit2 = new QLineEdit(QString::fromLatin1(kDefaultSize), this);
    place(Edit2, "Edit2", 278, 32, 49, 20);
    Label4 = label("Label4", "pt", 332, 35, 10, 12);
    CheckBox1 = new QCheckBox(QString::fromUtf8("プレビュー"), this);
    place(CheckBox1, "CheckBox1", 8, 63, 121, 17);
    CheckBox1->setChecked(true);

    ColorDialog1.Color = clBlack;
    ColorDialog1.Ctl3D = true;
    SaveDialog1.Filter = PngSaveFilter;
    SaveDialog1.DefaultExt = PngDefaultExt;

    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Button3);
    setTabOrder(Button3, Button2);
    setTabOrder(Button2, Edit2);
    setTabOrder(Edit2, CheckBox1);

    Connect(Button1, &TForm1::Button1Click);
    Connect(Button3, &TForm1::Button3Click);
    Connect(Button2, &TForm1::Button2Click);
}

void TForm1::Connect(QPushButton* Button, void (TForm1::*Handler)(QObject*)) {
    connect(Button, &QPushButton::clicked, this, [this, Button, Handler] {
        RunHandler(
            *dialogs_, [&] { (this->*Handler)(Button); }, this);
    });
}

void TForm1::FormCreate(QObject*) {
    SetApplicationTitle(windowTitle().toStdString());
    Edit2->installEventFilter(new TDigitsOnlyFilter(Edit2));
    Edit2->setInputMethodHints(Qt::ImhDigitsOnly);
    Edit2->setAttribute(Qt::WA_InputMethodEnabled, false);
    UseMMX = CPUHasMMX();
}

void TForm1::Button1Click(QObject*) {
    const std::string text = Edit1->text().toStdString();
    // Each command's dialog proposes the name made from its text.
    SaveDialog1.FileName = PictureFileName(text);
    if (!CheckBox1->isChecked() && !SaveDialog1.Execute()) return;

    const TFont font = MakeRenderingFont(Font, Edit2->text().toStdString(), Panel1->Color());
    const std::unique_ptr<TABitmap> composition = ComposeTextImage(text, font, UseMMX);

    if (!CheckBox1->isChecked()) {
        SaveComposition(SaveDialog1.FileName, *composition);
        return;
    }
    if (!Form2) {
        Form2 = new TForm2(*dialogs_);
        Form2->OnClose = [this](QObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
    }
    // New content: the preview's dialog proposes the name made from its text.
    Form2->SaveDialog1.FileName = PictureFileName(text);
    Form2->PreviewText = text;
    RenderPreview(*composition, Form2->Image1->Picture.Bitmap(), UseMMX);
    Form2->Image1->PictureChanged();  // also takes the composition's size
    Form2->KeepComposition(*composition);
    Form2->Show();
}

void TForm1::Button3Click(QObject*) {
    if (ColorDialog1.Execute()) Panel1->SetColor(ColorDialog1.Color);
}

void TForm1::Button2Click(QObject*) { close(); }

void TForm1::FormClose(QObject*, TCloseAction& Action) {
    Action = caFree;
    Form2 = nullptr;
}

void TForm1::closeEvent(QCloseEvent* Event) {
    // Closing the main window by any route ends the program, also with the preview open.
    Event->accept();
    QCoreApplication::quit();
}
