// The main window: its controls, texts, layout, tab order, the size box, the colour dialog,
// the error box of the handlers and the end of the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <new>

#include "UiTestSupport.h"
#include "app/Composition.h"
#include "app/Startup.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "imaging/ABitmap.h"

namespace {

using uitest::FakeDialogs;
using uitest::MainWindowTest;

// Types Text one character at a time, as a keyboard would (also characters QTest has no key for).
void Type(QWidget* W, const char* Text) {
    for (const QChar c : QString::fromUtf8(Text)) {
        // Qt's letter keys have the codes of the capitals, so 'a' (0x61) is sent as Key_A (0x41),
        // while the event's text keeps the small letter. From 0x80 up the key is unknown and the
        // text alone carries the character.
        const auto key = c.unicode() < 0x80 ? static_cast<Qt::Key>(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, W, key, QString(c), Qt::NoModifier);
    }
}

std::string Text(const QWidget* W) {
    if (const auto* l = qobject_cast<const QLabel*>(W)) return l->text().toStdString();
    if (const auto* b = qobject_cast<const QAbstractButton*>(W)) return b->text().toStdString();
    if (const auto* e = qobject_cast<const QLineEdit*>(W)) return e->text().toStdString();
    return "(no text)";
}

TEST_F(MainWindowTest, ControlsCarryTheirTextsAndDefaults) {
    EXPECT_EQ(form->windowTitle().toStdString(), "ソルヴィナ風文字列メーカー");
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"Label1", "文字列"},        {"Edit1", ""},       {"Button1", "作成"},
        {"Label2", "文字色"},        {"Button3", "変更"}, {"Button2", "終了"},
        {"Label3", "文字サイズ"},    {"Edit2", "48"},     {"Label4", "pt"},
        {"CheckBox1", "プレビュー"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup goes by object name, so renaming a control's object breaks this test and the
        // layout test even when the member keeps its name.
        const auto* w = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(Text(w), c.text);
    }
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_EQ(form->Panel1->Color(), clBlack);
    EXPECT_EQ(form->Panel1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form->ColorDialog1.Color, clBlack);
    EXPECT_EQ(form->SaveDialog1.Filter, "αチャンネル付PNG|*.png");
    EXPECT_EQ(form->SaveDialog1.DefaultExt, "png");
    EXPECT_EQ(form->SaveDialog1.FileName, "");
    // 1 << 20 is 1,048,576 characters. QLineEdit's own default limit of 32767 would fail here, so
    // the form has to raise it.
    EXPECT_GT(form->Edit1->maxLength(), 1 << 20) << "the string has no practical length limit";

    // The rendering template: the display face at a 12-pixel character height, Shift-JIS.
    EXPECT_EQ(form->Font.Name, "SOLVINA_Regular");
    EXPECT_EQ(form->Font.Height, -12);
    EXPECT_EQ(form->Font.Charset, SHIFTJIS_CHARSET);
    EXPECT_EQ(form->Font.Color, clWindowText);
    EXPECT_EQ(form->Font.Style, 0);
    // The controls use the same face.
    EXPECT_EQ(form->Edit1->font().family().toStdString(), "SOLVINA_Regular");
    EXPECT_EQ(form->Edit1->font().pixelSize(), 12);
}

TEST_F(MainWindowTest, LayoutAt96Dpi) {
    EXPECT_EQ(form->size(), QSize(349, 87));
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "the window is not resizable";
    const struct {
        const char* name;
        QRect geometry;
        bool label;  // labels size themselves to their text; only the place is fixed
    } cases[] = {
        {"Label1", {6, 8, 36, 12}, true},       {"Edit1", {54, 5, 289, 20}, false},
        {"Label2", {6, 34, 36, 12}, true},      {"Panel1", {54, 29, 41, 24}, false},
        {"Button3", {102, 29, 75, 25}, false},  {"Label3", {206, 35, 58, 12}, true},
        {"Edit2", {278, 32, 49, 20}, false},    {"Label4", {332, 35, 10, 12}, true},
        {"CheckBox1", {8, 63, 121, 17}, false}, {"Button1", {158, 58, 91, 25}, false},
        {"Button2", {254, 58, 91, 25}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* w = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        // A label's width depends on how the font measures its text, so the designed width is a
        // lower bound; the other controls must match their whole rectangle.
        if (c.label) {
            EXPECT_EQ(w->pos(), c.geometry.topLeft());
            EXPECT_EQ(w->height(), c.geometry.height());
            EXPECT_GE(w->width(), c.geometry.width());
        } else {
            EXPECT_EQ(w->geometry(), c.geometry);
        }
    }
}

// The designed layout is meant for 96 per inch, so 144 scales it by 1.5, with halves rounded up:
// the width 349 becomes 523.5 and then 524, the height 87 becomes 130.5 and then 131. Edit1 at 54,
// 5, 289 x 20 becomes 81, 8, 434 x 30, and its 12-pixel font becomes 18.
TEST(MainWindowScaling, PositionsAndFontFollowTheScreenResolution) {
    // 144 logical pixels per inch, on whatever device pixel ratio the run has.
    struct Restore {
        // Read before the resolution is changed below, and put back by the destructor even if the
        // test leaves early. Since locals are destroyed in reverse order, the form goes first and
        // the old value returns after it; without this, later tests would build their windows at
        // 144.
        int32_t Saved = PixelsPerInch();
        ~Restore() { SetPixelsPerInch(Saved); }
    } restore;
    // PixelsPerInch counts device pixels, so the logical 144 is multiplied by the ratio: at a
    // ratio of 2 this sets 288, and the expected logical sizes below stay the same.
    SetPixelsPerInch(static_cast<int32_t>(std::lround(144 * DevicePixelRatio())));
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    EXPECT_EQ(form.size(), QSize(524, 131));  // 349 x 87 at 1.5, rounded
    EXPECT_EQ(form.Edit1->geometry(), QRect(81, 8, 434, 30));
    EXPECT_EQ(form.Button2->geometry(), QRect(381, 87, 137, 38));
    EXPECT_EQ(form.Edit1->font().pixelSize(), 18);
}

TEST_F(MainWindowTest, TabVisitsTheControlsInOrder) {
    QApplication::setActiveWindow(form.get());
    // Focus moves by Tab within an active window, so the test stops here if the window does not
    // become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->Edit1->setFocus();
    const QWidget* expected[] = {form->Button1, form->Button3,   form->Button2,
                                 form->Edit2,   form->CheckBox1, form->Edit1};
    // Starting from Edit1, six Tabs visit the other five controls and return to Edit1, which shows
    // that the chain is closed. Each key goes to whatever has the focus at that moment, so one
    // wrong step would spoil the following ones; hence the assertion that stops at the first.
    for (const QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), next)
            << "focus went to " << QApplication::focusWidget()->objectName().toStdString() << " instead of "
            << next->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, NeitherEnterNorEscapeTriggersAButton) {
    // With the preview off, 作成 would open the save dialog at once; 終了 would hide the window.
    form->CheckBox1->setChecked(false);
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // The casts give the braced list a single element type, which the loop needs in order to
    // deduce it.
    for (QWidget* focus : {static_cast<QWidget*>(form->Edit1), static_cast<QWidget*>(form->Button1),
                           static_cast<QWidget*>(form->Edit2)}) {
        SCOPED_TRACE(focus->objectName().toStdString());
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        QTest::keyClick(focus, Qt::Key_Enter);
        QTest::keyClick(focus, Qt::Key_Escape);
    }
    // A save dialog would have left its proposed name here, even without a queued answer, because
    // the double records the name before it looks for one.
    EXPECT_TRUE(dialogs.NamesOffered.empty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Form2, nullptr);
}

// Characters are refused one by one and the rest is kept: "a1b2" leaves "12", and "-5" leaves "5"
// because the sign is refused too. In "+$1F" the F goes as well, so hexadecimal is not accepted.
// The full-width digits reach the box as text without a known key, so the filter cannot rely on
// key codes alone.
TEST_F(MainWindowTest, SizeBoxTakesOnlyTypedDigits) {
    const struct {
        const char* typed;
        const char* result;
    } cases[] = {
        {"a1b2", "12"}, {"48", "48"},  {"-5", "5"},
        {"+$1F", "1"},  {"1 2", "12"}, {"１２", ""},  // full-width digits are not digits here
        {"ｐt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        form->Edit2->clear();
        Type(form->Edit2, c.typed);
        EXPECT_EQ(form->Edit2->text().toStdString(), c.result);
    }
    // Editing keys still work.
    form->Edit2->setText(QStringLiteral("123"));
    // Puts the cursor behind the 3 without selecting anything, so Backspace removes that one
    // digit. Backspace is not a digit either, and a filter that refused it would leave "123".
    form->Edit2->end(false);
    QTest::keyClick(form->Edit2, Qt::Key_Backspace);
    EXPECT_EQ(form->Edit2->text().toStdString(), "12");
    // The string box takes anything.
    Type(form->Edit1, "a1 ｂ");
    EXPECT_EQ(form->Edit1->text().toStdString(), "a1 ｂ");
    // No input method on the size box.
    EXPECT_FALSE(form->Edit2->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(form->Edit2->inputMethodHints() & Qt::ImhDigitsOnly);
}

// What arrives in the string box (a paste, a drop, an input method) keeps what comes before
// its first line break and loses its control characters; the text around it stays.
TEST_F(MainWindowTest, TheStringBoxTakesOneLineOfPrintableText) {
    // The case with NUL passes its length, 7 bytes, since fromUtf8 would otherwise stop at the
    // NUL. Its literal and the C1 one are split because a letter such as b or c right after a hex
    // escape would be read as part of it. The bytes C2 85 are U+0085, which counts as a control
    // character and not as a line break here: the text after it survives.
    const struct {
        const char* name;
        QString before;
        int cursor;
        QString arrived;
        QString result;
    } cases[] = {
        {"a line copied from a terminal", "", 0, "Hello\n", "Hello"},
        {"two lines", "", 0, "Hello\r\nWorld", "Hello"},
        {"a line break first", "", 0, "\nHello", ""},
        {"a carriage return alone", "", 0, "a\rb", "a"},
        {"into the middle", "abcd", 2, "X\nY", "abXcd"},
        {"a tab", "", 0, "Hel\tlo", "Hello"},
        {"NUL, escape and DEL", "", 0,
         QString::fromUtf8("a\0b\x1b"
                           "c\x7f"
                           "d",
                           7),
         "abcd"},
        {"C1 controls", "", 0,
         QString::fromUtf8("a\xC2\x85"
                           "b\xC2\x9F"
                           "c"),
         "abc"},
        {"a tab into the middle", "ad", 1, "b\tc", "abcd"},
        {"Japanese text passes", "", 0, QString::fromUtf8("ソルヴィナ　文字列"),
         QString::fromUtf8("ソルヴィナ　文字列")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->Edit1->setText(c.before);
        // Comes after setText, which moves the cursor to the end. With "abcd" and the cursor at 2,
        // inserting "X\nY" drops the break and the Y and leaves "abXcd"; the "cd" behind the
        // cursor is not part of what arrived and stays.
        form->Edit1->setCursorPosition(c.cursor);
        form->Edit1->insert(c.arrived);
        EXPECT_EQ(form->Edit1->text().toStdString(), c.result.toStdString());
    }
}

TEST_F(MainWindowTest, ColourDialogCancelledChangesNothing) {
    dialogs.ColorAnswers.push_back(FakeDialogs::CancelColor());
    Click(form->Button3);
    // Proves that the dialog really ran, so the unchanged colours below are the result of
    // cancelling and not of a click that did nothing.
    ASSERT_EQ(dialogs.ColorsOffered.size(), 1U);
    EXPECT_EQ(dialogs.ColorsOffered[0], clBlack);
    EXPECT_EQ(form->Panel1->Color(), clBlack);
    EXPECT_EQ(form->ColorDialog1.Color, clBlack);
}

TEST_F(MainWindowTest, ColourDialogAcceptedSetsTheSwatchAndOpensOnItNextTime) {
    // A TColor holds red in its lowest byte and blue in its third: 0x0080FF is red FF, green 80,
    // blue 00, which is the QColor(0xFF, 0x80, 0x00) checked below.
    const TColor orange = 0x0080FF;
    dialogs.ColorAnswers.push_back(FakeDialogs::AcceptColor(orange));
    Click(form->Button3);
    EXPECT_EQ(form->Panel1->Color(), orange);
    EXPECT_EQ(form->Panel1->palette().color(QPalette::Window), QColor(0xFF, 0x80, 0x00));

    // The dialog opens on its own colour, not on the swatch.
    form->Panel1->SetColor(clWhite);
    dialogs.ColorAnswers.push_back(FakeDialogs::CancelColor());
    Click(form->Button3);
    ASSERT_EQ(dialogs.ColorsOffered.size(), 2U);
    EXPECT_EQ(dialogs.ColorsOffered[1], orange);
    EXPECT_EQ(form->Panel1->Color(), clWhite);
}

TEST_F(MainWindowTest, AnErrorInAHandlerIsShownAndSurvived) {
    // The exception leaves ExecuteColor before a colour is written, so the swatch must stay black.
    // It must be caught inside the click handler, because Qt does not support exceptions passing
    // through its event delivery. The message has no full stop, and the shown text gains one.
    dialogs.ColorAnswers.push_back([](TColor&) -> bool { throw EInvalidOperation("Dialog failed"); });
    Click(form->Button3);
    ASSERT_EQ(dialogs.Errors.size(), 1U);
    EXPECT_EQ(dialogs.Errors[0].Caption, "ソルヴィナ風文字列メーカー");
    EXPECT_EQ(dialogs.Errors[0].Text, "Dialog failed.");
    EXPECT_EQ(dialogs.Errors[0].Owner, form.get());
    EXPECT_EQ(form->Panel1->Color(), clBlack);
    EXPECT_TRUE(form->isVisible());

    // The window goes on working.
    dialogs.ColorAnswers.push_back(FakeDialogs::AcceptColor(clRed));
    Click(form->Button3);
    EXPECT_EQ(form->Panel1->Color(), clRed);
    EXPECT_EQ(dialogs.Errors.size(), 1U);
}

// Checks three rules for the text: an exception class may bring its own message, a message that
// already ends with a stop does not get a second one, and std::bad_alloc is shown in fixed words
// instead of its what(). The caption is the application title set on the next line.
TEST(RunHandler, ShowsTheErrorTextOfAnyStandardException) {
    SetApplicationTitle("Title");
    FakeDialogs dialogs;
    const struct {
        std::function<void()> handler;
        const char* text;
    } cases[] = {
        {[] { throw EOutOfResources(); }, "Out of system resources."},
        {[] { throw Exception("Ends with a stop."); }, "Ends with a stop."},
        {[] { throw std::bad_alloc(); }, "Out of memory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        dialogs.Errors.clear();
        RunHandler(dialogs, c.handler);
        ASSERT_EQ(dialogs.Errors.size(), 1U);
        EXPECT_EQ(dialogs.Errors[0].Caption, "Title");
        EXPECT_EQ(dialogs.Errors[0].Text, c.text);
    }
    // A handler that returns normally runs and shows no box; the errors of the last case are
    // cleared first, or the emptiness check would see them.
    dialogs.Errors.clear();
    bool ran = false;
    RunHandler(dialogs, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(dialogs.Errors.empty());
}

TEST_F(MainWindowTest, CreationSetsTheTitleAndTheProcessorFlag) {
    EXPECT_EQ(QCoreApplication::applicationName().toStdString(), "ソルヴィナ風文字列メーカー");
    EXPECT_EQ(ApplicationTitle(), "ソルヴィナ風文字列メーカー");
    // Compared with the processor's own answer and not with true, so the test holds on machines
    // with and without MMX.
    EXPECT_EQ(UseMMX, CPUHasMMX());
}

TEST_F(MainWindowTest, FormCloseFreesThePreviewAndForgetsIt) {
    TForm2* preview = new TForm2(dialogs);
    Form2 = preview;
    // Starts at a value other than caFree, so that the check below sees the handler change it.
    TCloseAction action = caHide;
    form->FormClose(preview, action);
    EXPECT_EQ(action, caFree);
    EXPECT_EQ(Form2, nullptr);
    // FormClose is called directly, and caFree is a request to whoever called it. Here that is the
    // test, so it deletes the preview itself. Form2 is already null by then, so tear-down does not
    // find a stale pointer.
    delete preview;
}

// The application does not quit when its last window closes, as the test environment turned that
// off. Hiding the window is therefore not enough: the button's handler has to end the loop itself.
TEST_F(MainWindowTest, QuitEndsTheProgram) {
    // 終了 inside a running event loop: the loop ends with status 0.
    QTimer::singleShot(0, form.get(), [this] { Click(form->Button2); });
    // Turns a hang into a failure: after 30 seconds exec returns 1 where 0 is expected.
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(1); });  // only if it hangs
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(form->isVisible());
}

// The default extension is added when the last part of the path has none. An extension that is
// there stays, whatever its case or kind, so "out.txt" does not become "out.txt.png". The dot in
// "dir.d" belongs to a folder and does not count, so "out" below it still gets ".png".
TEST(SaveDialog, AddsTheDefaultExtensionToABareName) {
    const struct {
        const char* chosen;
        const char* result;
    } cases[] = {
        {"/tmp/out", "/tmp/out.png"},
        {"/tmp/out.png", "/tmp/out.png"},
        {"/tmp/out.PNG", "/tmp/out.PNG"},
        {"/tmp/out.txt", "/tmp/out.txt"},
        {"/tmp/dir.d/out", "/tmp/dir.d/out.png"},
        {"出力", "出力.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        // A new double for each case, so that Filters.at(0) below is the filter of this run.
        FakeDialogs dialogs;
        TSaveDialog dialog(dialogs);
        dialog.Filter = PngSaveFilter;
        dialog.DefaultExt = PngDefaultExt;
        dialogs.SaveAnswers.push_back(FakeDialogs::AcceptName(c.chosen));
        ASSERT_TRUE(dialog.Execute());
        EXPECT_EQ(dialog.FileName, c.result);
        EXPECT_EQ(dialogs.Filters.at(0), "αチャンネル付PNG|*.png");
    }
    // After a cancelled run FileName keeps the earlier choice, which was also the name proposed to
    // the user.
    FakeDialogs dialogs;
    TSaveDialog dialog(dialogs);
    dialog.FileName = "/tmp/kept.png";
    dialogs.SaveAnswers.push_back(FakeDialogs::CancelSave());
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "/tmp/kept.png");
    EXPECT_EQ(dialogs.NamesOffered.at(0), "/tmp/kept.png");
}

// The input alternates descriptions and patterns between bars. Each pair becomes "description
// (patterns)", with the semicolons between patterns turned into spaces, and the pairs are joined
// by ";;". So "Pictures|*.png;*.bmp|All|*" has two pairs and gives "Pictures (*.png *.bmp);;All
// (*)". An empty filter stays empty and does not produce a pair of brackets.
TEST(SaveDialog, FilterInTheFormOfTheQtDialog) {
    EXPECT_EQ(QtNameFilter("αチャンネル付PNG|*.png"), "αチャンネル付PNG (*.png)");
    EXPECT_EQ(QtNameFilter("Pictures|*.png;*.bmp|All|*"), "Pictures (*.png *.bmp);;All (*)");
    EXPECT_EQ(QtNameFilter(""), "");
}

}  // namespace
