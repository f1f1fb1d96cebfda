#include "app/Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QValidator>

#include <cmath>
#include <limits>
#include <memory>

#include "app/Composition.h"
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

QColor ToQColor(TColor Color) {
    const auto rgb = static_cast<uint32_t>(ColorToRGB(Color));
    return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>((rgb >> 16) & 0xFF));
}

TColor FromQColor(const QColor& Color) {
    return static_cast<TColor>(static_cast<uint32_t>(Color.red()) |
                               (static_cast<uint32_t>(Color.green()) << 8) |
                               (static_cast<uint32_t>(Color.blue()) << 16));
}

QString FromUtf8(const std::string& Text) { return QString::fromStdString(Text); }

// The real dialogs, each modal for the whole application while it runs.
class TQtDialogs final : public TDialogs {
public:
    bool ExecuteColor(TColor& Color) override {
        const QColor chosen = QColorDialog::getColor(ToQColor(Color), QApplication::activeWindow());
        if (!chosen.isValid()) return false;
        Color = FromQColor(chosen);
        return true;
    }

    bool ExecuteSave(std::string& FileName, const std::string& Filter) override {
        QFileDialog dialog(QApplication::activeWindow());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setNameFilters(FromUtf8(QtNameFilter(Filter)).split(QStringLiteral(";;")));
        if (!FileName.empty()) dialog.selectFile(QFile::decodeName(FileName.c_str()));
        if (dialog.exec() != QDialog::Accepted) return false;
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty() || chosen.first().isEmpty()) return false;
        FileName = QFile::encodeName(chosen.first()).toStdString();
        return true;
    }

    void ShowError(const std::string& Caption, const std::string& Text, QWidget* Owner) override {
        // Not the active window: after a file dialog that may be another than the command's.
        QMessageBox box(QMessageBox::Critical, FromUtf8(Caption), FromUtf8(Text), QMessageBox::Ok,
                        Owner ? Owner->window() : QApplication::activeWindow());
        box.exec();
    }
};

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

// The string box holds one line of printable text. What arrives by pasting, dropping or an
// input method is cut at its first line break, as single-line boxes do, and loses its
// control characters (tabs among them), which would reach the image as missing-glyph boxes.
class TSingleLineValidator final : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& Input, int& Pos) const override {
        // The box never holds a control character, so one is part of what just arrived,
        // which ends at the cursor: from the line break to there is dropped.
        qsizetype lineBreak = -1;
        for (qsizetype i = 0; i < Input.size() && lineBreak < 0; ++i)
            if (Input[i] == QLatin1Char('\n') || Input[i] == QLatin1Char('\r')) lineBreak = i;
        if (lineBreak >= 0) {
            const qsizetype end = lineBreak < Pos ? Pos : Input.size();
            Input.remove(lineBreak, end - lineBreak);
            Pos = static_cast<int>(lineBreak);
        }
        QString kept;
        kept.reserve(Input.size());
        int pos = Pos;
        for (qsizetype i = 0; i < Input.size(); ++i) {
            if (IsControlCharacter(Input[i].unicode())) {
                if (i < Pos) --pos;
            } else {
                kept += Input[i];
            }
        }
        Input = kept;
        Pos = pos;
        return Acceptable;
    }
};

}  // namespace

// ---- dialogs ------------------------------------------------------------------------------

std::string WithDefaultExtension(const std::string& Name, const std::string& DefaultExt) {
    if (DefaultExt.empty()) return Name;
    const size_t slash = Name.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (Name.find('.', start) != std::string::npos) return Name;
    return Name + "." + DefaultExt;
}

bool TColorDialog::Execute() {
    TColor chosen = Color;
    if (!dialogs_->ExecuteColor(chosen)) return false;
    Color = chosen;
    return true;
}

bool TSaveDialog::Execute() {
    std::string chosen = FileName;
    if (!dialogs_->ExecuteSave(chosen, Filter)) return false;
    FileName = WithDefaultExtension(chosen, DefaultExt);
    return true;
}

TDialogs& QtDialogs() {
    static TQtDialogs dialogs;
    return dialogs;
}

std::string QtNameFilter(const std::string& Filter) {
    std::string result;
    size_t pos = 0;
    while (pos <= Filter.size()) {
        const size_t bar = Filter.find('|', pos);
        const std::string description = Filter.substr(pos, bar == std::string::npos ? bar : bar - pos);
        std::string patterns;
        size_t next = std::string::npos;
        if (bar != std::string::npos) {
            const size_t end = Filter.find('|', bar + 1);
            patterns = Filter.substr(bar + 1, end == std::string::npos ? end : end - bar - 1);
            next = end == std::string::npos ? end : end + 1;
        }
        for (char& c : patterns) {
            if (c == ';') c = ' ';
        }
        if (!description.empty() || !patterns.empty()) {
            if (!result.empty()) result += ";;";
            result += description;
            if (!patterns.empty()) result += " (" + patterns + ")";
        }
        if (next == std::string::npos) break;
        pos = next;
    }
    return result;
}

// ---- the glue of every handler ----------------------------------------------------------

std::string ApplicationTitle() { return QCoreApplication::applicationName().toStdString(); }

void SetApplicationTitle(const std::string& Title) {
    QCoreApplication::setApplicationName(FromUtf8(Title));
}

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
        w->setGeometry(ScaleToScreen(left), ScaleToScreen(top), ScaleToScreen(width),
                       ScaleToScreen(height));
    };
    // Labels size themselves to their text; they only ever grow.
    const auto label = [&](const char* name, const char* text, int left, int top, int width,
                           int height) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        place(l, name, left, top, width, height);
        if (l->sizeHint().width() > l->width()) l->resize(l->sizeHint().width(), l->height());
        return l;
    };
    const auto button = [&](const char* name, const char* text, int left, int top, int width,
                            int height) {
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
    connect(Button, &QPushButton::clicked, this,
            [this, Button, Handler] { RunHandler(*dialogs_, [&] { (this->*Handler)(Button); }, this); });
}

void TForm1::FormCreate(QObject*) {
    SetApplicationTitle(windowTitle().toStdString());
    Edit2->installEventFilter(new TDigitsOnlyFilter(Edit2));
    Edit2->setInputMethodHints(Qt::ImhDigitsOnly);
    Edit2->setAttribute(Qt::WA_InputMethodEnabled, false);
    UseMMX = CPUHasMMX();
}

void TForm1::Button1Click(QObject*) {
    SaveDialog1.FileName.clear();
    if (!CheckBox1->isChecked() && !SaveDialog1.Execute()) return;

    const TFont font = MakeRenderingFont(Font, Edit2->text().toStdString(), Panel1->Color());
    const std::unique_ptr<TABitmap> composition =
        ComposeTextImage(Edit1->text().toStdString(), font, UseMMX);

    if (!CheckBox1->isChecked()) {
        SaveComposition(SaveDialog1.FileName, *composition);
        return;
    }
    if (!Form2) {
        Form2 = new TForm2(*dialogs_);
        Form2->OnClose = [this](QObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
    }
    Form2->SaveDialog1.FileName.clear();
    Form2->PreviewText = Edit1->text().toStdString();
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
