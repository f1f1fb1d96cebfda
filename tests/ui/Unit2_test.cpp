// 作成 end to end: the preview window, its picture over white, its kept image and mask, its
// life cycle, both save paths checked with libpng, and the errors a command can meet.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <string>

#include "UiTestSupport.h"
#include "app/Composition.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "support/LibPngOracle.h"
#include "support/TestSupport.h"

namespace {

using uitest::CompareRows;
using uitest::FakeDialogs;

// Expected pictures come from ComposeTextImage itself, so these tests check what happens to a
// composition on its way to the window, the file and the clipboard, not whether the letters are
// drawn well. Dialog answers are queued in dialogs before the command that asks for them.
class PreviewTest : public uitest::MainWindowTest {
protected:
    // What 作成 should produce for the window's current colour.
    std::unique_ptr<TABitmap> Expected(const std::string& Text, const std::string& Size = "48") {
        // The colour is read from Panel1 at the moment of the call, so a test that picks another
        // colour must do so before calling this. The size is not read from Edit2: without a second
        // argument it is 48, whatever the box holds.
        return ComposeTextImage(Text, MakeRenderingFont(form->Font, Size, form->Panel1->Color()), UseMMX);
    }

    // Goes through the text box and the button as a user does, replacing whatever Edit1 held.
    // Nothing is returned: a failure shows up in dialogs.Errors, a success in Form2 or in a
    // written file.
    void Create(const std::string& Text) {
        form->Edit1->setText(QString::fromStdString(Text));
        Click(form->Button1);
    }

    // The file as libpng reads it; fails the test when it cannot.
    static testsupport::PngRgba LoadPng(const std::string& Path) {
        testsupport::PngRgba png;
        std::string error;
        EXPECT_TRUE(testsupport::DecodePngRgba(testsupport::ReadFileBytes(Path), png, error)) << error;
        return png;
    }

    // Every pixel of the file: the composition's colour and alpha = 255 - its 4th byte.
    static void ExpectFileHolds(const std::string& Path, const TABitmap& Composition) {
        // An ASSERT in a helper leaves just the helper, so the calling test carries on after a
        // missing file. The check still keeps the read below from running without a file.
        ASSERT_TRUE(testsupport::FileExists(Path)) << Path;
        ExpectPngHolds(testsupport::ReadFileBytes(Path), Composition);
    }

    // Takes bytes rather than a path so that the same check serves saved files and PNG data from
    // the clipboard.
    static void ExpectPngHolds(const std::vector<uint8_t>& Bytes, const TABitmap& Composition) {
        testsupport::PngRgba png;
        std::string error;
        ASSERT_TRUE(testsupport::DecodePngRgba(Bytes, png, error)) << error;
        // The sizes must agree before the loop starts, because the loop runs over the
        // composition's size and uses the same x and y to index the decoded PNG.
        ASSERT_EQ(png.Width, static_cast<uint32_t>(Composition.Width()));
        ASSERT_EQ(png.Height, static_cast<uint32_t>(Composition.Height()));
        for (int32_t y = 0; y < Composition.Height(); ++y) {
            const uint8_t* row = Composition.ScanLine(y);
            for (int32_t x = 0; x < Composition.Width(); ++x) {
                const uint8_t* c = row + 4 * x;
                const uint8_t* p = png.Pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                // The composition stores blue, green, red, transparency; the PNG gives red, green,
                // blue, alpha. Bytes 10, 20, 30, 0 must therefore read back as 30, 20, 10, 255.
                // Colour is compared under fully transparent pixels too, so a writer that cleared
                // it there would fail.
                ASSERT_TRUE(p[0] == c[2] && p[1] == c[1] && p[2] == c[0] && p[3] == 255 - c[3])
                    << "pixel (" << x << ", " << y << ") is RGBA " << int{p[0]} << "," << int{p[1]} << ","
                    << int{p[2]} << "," << int{p[3]} << "; the composition has BGRT " << int{c[0]} << ","
                    << int{c[1]} << "," << int{c[2]} << "," << int{c[3]};
            }
        }
    }

    // GoogleTest builds a new fixture object for each test, so this folder belongs to one test
    // alone, and the tests can count the files in it.
    testsupport::TempDir dir;
};

TEST_F(PreviewTest, FirstCreateShowsTheTextOverWhiteAndKeepsImageAndMask) {
    QTest::keyClicks(form->Edit1, QStringLiteral("Ab cd"));
    Click(form->Button1);
    ASSERT_NE(Form2, nullptr);
    // The message after << is evaluated on failure alone, when the list has an entry, so Errors[0]
    // is not touched while the list is empty.
    ASSERT_TRUE(dialogs.Errors.empty()) << dialogs.Errors[0].Text;
    EXPECT_TRUE(dialogs.NamesOffered.empty()) << "no dialog with the preview on";

    // The window: caption, place, font, menu and scroll area.
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_EQ(Form2->windowTitle().toStdString(), "プレビュー");
    EXPECT_EQ(Form2->frameGeometry(), uitest::ExpectedPreviewPlace());
    EXPECT_EQ(Form2->font().family().toStdString(), "ＭＳ Ｐゴシック");
    EXPECT_EQ(Form2->font().pixelSize(), 12);
    // Menu sizes are asserted, not just expected, because the lines after them index into the
    // action lists.
    ASSERT_EQ(Form2->MainMenu1->actions().size(), 2);
    EXPECT_EQ(Form2->MainMenu1->actions()[0]->text().toStdString(), "ファイル(&F)");
    EXPECT_EQ(Form2->MainMenu1->actions()[1]->text().toStdString(), "編集(&E)");
    ASSERT_EQ(Form2->Edit1->actions().size(), 1);
    EXPECT_EQ(Form2->Edit1->actions()[0], Form2->Copy1);
    EXPECT_EQ(Form2->Copy1->text().toStdString(), "コピー(&C)");
    EXPECT_EQ(Form2->Copy1->shortcut(), QKeySequence(QStringLiteral("Ctrl+C")));
    ASSERT_EQ(Form2->File1->actions().size(), 2);
    EXPECT_EQ(Form2->File1->actions()[0], Form2->Save1);
    EXPECT_EQ(Form2->File1->actions()[1], Form2->Close1);
    EXPECT_EQ(Form2->Save1->text().toStdString(), "保存(&S)");
    EXPECT_EQ(Form2->Close1->text().toStdString(), "閉じる(&C)");
    EXPECT_TRUE(Form2->Save1->shortcut().isEmpty());
    EXPECT_TRUE(Form2->Close1->shortcut().isEmpty());
    EXPECT_EQ(Form2->centralWidget(), Form2->ScrollBox1);
    EXPECT_EQ(Form2->ScrollBox1->widget(), Form2->Image1);

    // The picture: the composition over white, shown at its size at (0, 0).
    const auto composition = Expected("Ab cd");
    TBitmap expectedPicture;
    // Built from a second composition of the same text and colour, so the window's picture is
    // compared with a result that shares no buffer with it.
    RenderPreview(*composition, expectedPicture, UseMMX);
    const TBitmap& picture = Form2->Image1->Picture.Bitmap();
    EXPECT_EQ(CompareRows(picture, expectedPicture, 4), "");
    EXPECT_EQ(Form2->Image1->geometry(),
              QRect(QPoint(0, 0), TImage::ShownSize(composition->Width(), composition->Height())));
    // Counts the pixels that are not fully transparent. Without the count, a blank composition
    // would pass the white check below at each pixel and the test would prove nothing about the
    // text.
    int inked = 0;
    for (int32_t y = 0; y < composition->Height(); ++y) {
        const uint8_t* c = composition->ScanLine(y);
        const uint8_t* p = picture.ScanLine(y);
        for (int32_t x = 0; x < composition->Width(); ++x) {
            // A 4th byte of 255 means fully transparent, so nothing of the pixel's own colour may
            // show and the preview must be pure white. Other values are partly or fully opaque and
            // have been covered by the comparison with expectedPicture.
            if (c[4 * x + 3] == 255) {
                ASSERT_TRUE(p[4 * x] == 255 && p[4 * x + 1] == 255 && p[4 * x + 2] == 255)
                    << "a transparent pixel is not white at (" << x << ", " << y << ")";
            } else {
                ++inked;
            }
        }
    }
    EXPECT_GT(inked, 0) << "the text shows";
    // Checks what the widget really displays, not just the bitmap behind it. The rows hold blue
    // first while qRgb takes red first, hence the indexes 2, 1, 0; qRgb also sets alpha to 255, so
    // the shown pixmap must be opaque.
    const QImage shown = Form2->Image1->pixmap().toImage();
    ASSERT_EQ(shown.size(), QSize(picture.Width(), picture.Height()));
    for (int32_t y = 0; y < picture.Height(); ++y) {
        const uint8_t* p = picture.ScanLine(y);
        for (int32_t x = 0; x < picture.Width(); ++x) {
            ASSERT_EQ(shown.pixel(x, y), qRgb(p[4 * x + 2], p[4 * x + 1], p[4 * x])) << x << ", " << y;
        }
    }

    // What 保存(&S) will write: the composition itself and its transparency bytes.
    EXPECT_EQ(Form2->KeptBitmap().PixelFormat(), pf32bit);
    EXPECT_EQ(CompareRows(Form2->KeptBitmap(), *composition, 4), "");
    TBitmap expectedMask;
    expectedMask.SetPixelFormat(pf8bit);
    AlphaToMask(expectedMask, *composition);
    EXPECT_EQ(Form2->KeptMask().PixelFormat(), pf8bit);
    // The mask has one byte per pixel, so the width passed to CompareRows is 1 here and 4 for the
    // 32-bit bitmaps.
    EXPECT_EQ(CompareRows(Form2->KeptMask(), expectedMask, 1), "");
}

// The preview opens at its designed place, scaled, where the screen's available area holds
// it there, and otherwise wholly on that area. CTest runs this program also on screens where
// the designed place lies beyond the edges: 1366 x 768 at 144 dpi, 1600 x 1000 scaled by 2.
TEST_F(PreviewTest, ThePreviewOpensWhereTheScreenShowsIt) {
    Create("placed");
    ASSERT_NE(Form2, nullptr);
    const QRect frame = Form2->frameGeometry();
    EXPECT_EQ(frame, uitest::ExpectedPreviewPlace());
    ASSERT_NE(Form2->screen(), nullptr);
    const QRect area = Form2->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(frame))
        << "the frame (" << frame.x() << ", " << frame.y() << ") " << frame.width() << " x " << frame.height()
        << " on a screen of " << area.width() << " x " << area.height();
    // Worked out here apart from ExpectedPreviewPlace, as a second opinion on it. Unscaled, the
    // rectangle ends at 520 + 423 = 943 across and 485 + 186 = 671 down; scaled by 1.5 its lower
    // edge is near 1007, below a screen 768 high.
    const QRect designed(ScaleToScreen(520), ScaleToScreen(485), ScaleToScreen(423), ScaleToScreen(186));
    if (area.contains(designed)) {
        EXPECT_EQ(frame, designed) << "kept where it fits";
    } else {
        EXPECT_EQ(frame.size(), designed.size()) << "moved, not resized, where the screen is large enough";
    }
}

TEST_F(PreviewTest, SaveWritesTheCompositionWithItsAlpha) {
    // The three bytes of this colour differ, so a save that swapped red and blue would be caught
    // by the pixel comparison. Expected picks the colour up from Panel1 afterwards.
    dialogs.ColorAnswers.push_back(FakeDialogs::AcceptColor(0x2040C0));
    Click(form->Button3);
    Create("Hi ソルヴィナ");
    ASSERT_NE(Form2, nullptr);

    // Given without an extension: the save has to add .png, and no file may appear under the bare
    // name.
    dialogs.SaveAnswers.push_back(FakeDialogs::AcceptName(dir.File("out")));
    Form2->Save1->trigger();
    ASSERT_TRUE(dialogs.Errors.empty()) << dialogs.Errors[0].Text;
    ASSERT_EQ(dialogs.NamesOffered.size(), 1U);
    EXPECT_EQ(dialogs.NamesOffered[0], "Hi ソルヴィナ.png") << "the text's name is proposed";
    EXPECT_EQ(dialogs.Filters[0], "αチャンネル付PNG|*.png");
    EXPECT_FALSE(testsupport::FileExists(dir.File("out")));
    ExpectFileHolds(dir.File("out.png"), *Expected("Hi ソルヴィナ"));

    // A cancelled save writes nothing and changes nothing.
    dialogs.SaveAnswers.push_back(FakeDialogs::CancelSave());
    Form2->Save1->trigger();
    EXPECT_EQ(testsupport::ListDir(dir.Path()).size(), 1U);
    // The dialog keeps the completed name of the earlier save, extension included, and a cancel
    // does not put it back or clear it.
    EXPECT_EQ(Form2->SaveDialog1.FileName, dir.File("out.png"));
}

TEST_F(PreviewTest, TheSaveNameIsKeptForTheSameContentAndTheTextsNameComesWithNewContent) {
    Create("one");
    dialogs.SaveAnswers.push_back(FakeDialogs::AcceptName(dir.File("one.png")));
    Form2->Save1->trigger();
    dialogs.SaveAnswers.push_back(FakeDialogs::AcceptName(dir.File("again.png")));
    Form2->Save1->trigger();
    // New content drops the remembered path. The slash cannot stand in a file name, so the
    // proposal for "two/2" becomes "two_2.png".
    Create("two/2");
    dialogs.SaveAnswers.push_back(FakeDialogs::CancelSave());
    Form2->Save1->trigger();
    // Cancelled dialogs count as well: two accepted and one cancelled make three offered names.
    ASSERT_EQ(dialogs.NamesOffered.size(), 3U);
    EXPECT_EQ(dialogs.NamesOffered[0], "one.png");
    // For unchanged content the whole path last accepted is offered, not just the name made from
    // the text.
    EXPECT_EQ(dialogs.NamesOffered[1], dir.File("one.png"));
    EXPECT_EQ(dialogs.NamesOffered[2], "two_2.png");
    EXPECT_TRUE(dialogs.Errors.empty());
}

TEST_F(PreviewTest, ASecondCreateReusesTheWindowWithNewContent) {
    Create("a");
    ASSERT_NE(Form2, nullptr);
    TForm2* first = Form2;
    Form2->resize(300, 120);  // the user's size stays
    Create("a much longer line");
    ASSERT_EQ(Form2, first);
    EXPECT_EQ(Form2->size(), QSize(300, 120));
    const auto composition = Expected("a much longer line");
    EXPECT_EQ(CompareRows(Form2->KeptBitmap(), *composition, 4), "");
    EXPECT_EQ(Form2->Image1->size(), TImage::ShownSize(composition->Width(), composition->Height()));
    EXPECT_EQ(Form2->Image1->Picture.Bitmap().Width(), composition->Width());
    // The scroll range is settled by layout events that are still queued after the click, so they
    // must run before the scroll bar's maximum is read.
    QCoreApplication::processEvents();
    EXPECT_GT(Form2->ScrollBox1->horizontalScrollBar()->maximum(), 0) << "a wide picture scrolls";
}

TEST_F(PreviewTest, ClosingFreesTheWindowAndTheNextCreateMakesAFreshOne) {
    // Both ways of closing must end the same. The lambdas capture nothing, which lets them convert
    // to the plain function pointers held in the table.
    const struct {
        const char* how;
        void (*close)(TForm2&);
    } ways[] = {
        {"閉じる(&C)", [](TForm2& f) { f.Close1->trigger(); }},
        {"close box", [](TForm2& f) { f.close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        Create("close me");
        ASSERT_NE(Form2, nullptr);
        // Moves the window off its opening place, so that the later check on the fresh window
        // shows the old position was not carried over.
        Form2->move(10, 10);
        // A QPointer turns null when its object is destroyed, which separates the two stages:
        // Form2 is cleared during the close itself, while the object lives on, hidden, until
        // deferred deletes are processed.
        QPointer<TForm2> closed(Form2);
        way.close(*Form2);
        EXPECT_EQ(Form2, nullptr);
        ASSERT_FALSE(closed.isNull()) << "freed only after the events already queued";
        EXPECT_FALSE(closed->isVisible());
        ProcessDeferredDeletes();
        EXPECT_TRUE(closed.isNull());

        Create("again");
        ASSERT_NE(Form2, nullptr);
        EXPECT_EQ(Form2->frameGeometry(), uitest::ExpectedPreviewPlace()) << "back at its place";
        EXPECT_EQ(CompareRows(Form2->KeptBitmap(), *Expected("again"), 4), "");
        // Leaves no window behind, so the next way of closing starts from a newly made one too.
        Form2->Close1->trigger();
        ProcessDeferredDeletes();
    }
    EXPECT_TRUE(dialogs.Errors.empty());
}

TEST_F(PreviewTest, PreviewOffAndTheDialogCancelledCreatesNothing) {
    // With the box unticked, Button1 leads straight to the main window's own save dialog, and
    // Form2 must stay null.
    form->CheckBox1->setChecked(false);
    dialogs.SaveAnswers.push_back(FakeDialogs::CancelSave());
    Create("nothing");
    ASSERT_EQ(dialogs.NamesOffered.size(), 1U);
    EXPECT_EQ(dialogs.NamesOffered[0], "nothing.png");
    EXPECT_EQ(Form2, nullptr);
    EXPECT_TRUE(dialogs.Errors.empty());
    EXPECT_EQ(form->SaveDialog1.FileName, "nothing.png") << "cancelling keeps the proposal";
}

TEST_F(PreviewTest, PreviewOffSavesAtOnceAndLeavesAnOpenPreviewAlone) {
    Create("shown");
    ASSERT_NE(Form2, nullptr);
    form->CheckBox1->setChecked(false);
    dialogs.SaveAnswers.push_back(FakeDialogs::AcceptName(dir.File("direct")));
    Create("written");
    ASSERT_TRUE(dialogs.Errors.empty()) << dialogs.Errors[0].Text;
    ExpectFileHolds(dir.File("direct.png"), *Expected("written"));
    EXPECT_EQ(CompareRows(Form2->KeptBitmap(), *Expected("shown"), 4), "");

    // Each command proposes its own text's name, not the one chosen before.
    EXPECT_EQ(dialogs.NamesOffered[0], "written.png");
    dialogs.SaveAnswers.push_back(FakeDialogs::CancelSave());
    // Blanks give no usable file name, so the fixed name solvina.png is offered instead.
    Create("  ");
    ASSERT_EQ(dialogs.NamesOffered.size(), 2U);
    EXPECT_EQ(dialogs.NamesOffered[1], "solvina.png");
}

TEST_F(PreviewTest, ASaveIntoAMissingFolderIsShownAndCanBeRepeated) {
    Create("keep me");
    ASSERT_NE(Form2, nullptr);
    // The folder part does not exist, so the write must fail; the listing below also shows that
    // the folder was not created on the way.
    const std::string missing = dir.File("no such folder/out.png");
    dialogs.SaveAnswers.push_back(FakeDialogs::AcceptName(missing));
    Form2->Save1->trigger();
    ASSERT_EQ(dialogs.Errors.size(), 1U);
    EXPECT_EQ(dialogs.Errors[0].Caption, "ソルヴィナ風文字列メーカー");
    EXPECT_NE(dialogs.Errors[0].Text.find(missing), std::string::npos) << dialogs.Errors[0].Text;
    EXPECT_TRUE(testsupport::ListDir(dir.Path()).empty());

    // A failed save must leave the window and its kept image untouched, as the second attempt
    // saves from them.
    ASSERT_NE(Form2, nullptr);
    EXPECT_TRUE(Form2->isVisible());
    const auto composition = Expected("keep me");
    EXPECT_EQ(CompareRows(Form2->KeptBitmap(), *composition, 4), "");
    dialogs.SaveAnswers.push_back(FakeDialogs::AcceptName(dir.File("out.png")));
    Form2->Save1->trigger();
    EXPECT_EQ(dialogs.NamesOffered.back(), missing) << "the dialog offers the name last chosen";
    // Still the one error from the first attempt: the list grows over the whole test, so an
    // unchanged size means the retry succeeded.
    EXPECT_EQ(dialogs.Errors.size(), 1U);
    ExpectFileHolds(dir.File("out.png"), *composition);
}

// The real error box of a failed save from the preview opens over the preview, also when the
// main window is the active one once the file dialog has closed.
TEST_F(PreviewTest, ThePreviewsSaveErrorOpensOverThePreview) {
    // Records the error as the fake does, then also opens the real box, so the box's actual parent
    // can be compared with the owner that was passed.
    class RealErrorBox : public FakeDialogs {
    public:
        void ShowError(const std::string& Caption, const std::string& Text, QWidget* Owner) override {
            FakeDialogs::ShowError(Caption, Text, Owner);
            // Must be queued before the real box opens, because that call blocks until the box is
            // closed. The box's own event loop fires the timer, which notes the parent and closes
            // the box, letting the call return.
            QTimer::singleShot(0, [this] {
                QWidget* box = QApplication::activeModalWidget();
                BoxParent = box ? box->parentWidget() : nullptr;
                if (box) box->close();
            });
            QtDialogs().ShowError(Caption, Text, Owner);
        }
        QWidget* BoxParent = nullptr;
    } realDialogs;
    // Made directly, not through Button1, so that it uses realDialogs. It is declared after
    // realDialogs and therefore destroyed first, while the dialogs it refers to still exist.
    TForm2 preview(realDialogs);
    preview.Show();
    // An answer is a function that may act before it returns, here making the main window active
    // before the save fails. Returning true accepts the name it filled in.
    realDialogs.SaveAnswers.push_back([this](std::string& Name) {
        Name = dir.File("no such folder/out.png");
        form->activateWindow();  // as the window system may do when the dialog closes
        QApplication::setActiveWindow(form.get());
        return true;
    });
    preview.Save1->trigger();
    ASSERT_EQ(realDialogs.Errors.size(), 1U);
    EXPECT_EQ(realDialogs.Errors[0].Owner, &preview);
    EXPECT_EQ(realDialogs.BoxParent, &preview);
}

// The image's colour and transparency as a QImage carries them: alpha = 255 - the 4th byte.
void ExpectImageHolds(const QImage& Image, const TABitmap& Composition) {
    ASSERT_EQ(Image.size(), QSize(Composition.Width(), Composition.Height()));
    // Brings the image to one unpremultiplied layout, whatever format it arrived in, so pixels can
    // be compared as plain values.
    const QImage argb = Image.convertToFormat(QImage::Format_ARGB32);
    for (int32_t y = 0; y < Composition.Height(); ++y) {
        const uint8_t* c = Composition.ScanLine(y);
        for (int32_t x = 0; x < Composition.Width(); ++x) {
            // Bytes 10, 20, 30, 255 in the composition must appear as qRgba(30, 20, 10, 0).
            ASSERT_EQ(argb.pixel(x, y), qRgba(c[4 * x + 2], c[4 * x + 1], c[4 * x], 255 - c[4 * x + 3]))
                << x << ", " << y;
        }
    }
}

// Copies the signed or unsigned chars of a QByteArray as uint8_t, so byte 0x89, which starts a
// PNG, is 137 on either kind of platform.
std::vector<uint8_t> Bytes(const QByteArray& Data) { return {Data.begin(), Data.end()}; }

TEST_F(PreviewTest, CopyPutsTheSavedPngAndTheImageOnTheClipboard) {
    // Writes a text and reads it back, since some platforms keep no clipboard contents; there the
    // test is skipped rather than failed.
    QGuiApplication::clipboard()->setText(QStringLiteral("probe"));
    if (QGuiApplication::clipboard()->text() != QStringLiteral("probe")) {
        GTEST_SKIP() << "this platform has no clipboard";
    }
    dialogs.ColorAnswers.push_back(FakeDialogs::AcceptColor(0x3080E0));
    Click(form->Button3);
    Create("Copy ソ");
    ASSERT_NE(Form2, nullptr);
    dialogs.SaveAnswers.push_back(FakeDialogs::AcceptName(dir.File("saved.png")));
    Form2->Save1->trigger();

    // Ctrl+C in the preview runs コピー(&C).
    QApplication::setActiveWindow(Form2);
    // A shortcut is delivered to the active window, so the key press has to wait until the preview
    // is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
    QTest::keyClick(Form2, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(dialogs.Errors.empty()) << dialogs.Errors[0].Text;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->hasFormat(QStringLiteral("image/png"))) << data->formats().join(' ').toStdString();
    const auto composition = Expected("Copy ソ");
    // Clipboard PNG and saved file are both decoded and held against one composition, which shows
    // that they carry the same pixels and alpha.
    ExpectPngHolds(Bytes(data->data(QStringLiteral("image/png"))), *composition);
    ExpectFileHolds(dir.File("saved.png"), *composition);
    ASSERT_TRUE(data->hasImage());
    ExpectImageHolds(qvariant_cast<QImage>(data->imageData()), *composition);
}

TEST_F(PreviewTest, ADraggedPictureIsAPngFileNamedAfterTheText) {
    Create("Drag me");
    ASSERT_NE(Form2, nullptr);
    const std::unique_ptr<QMimeData> data = Form2->ImageData(true);
    ASSERT_EQ(data->urls().size(), 1);
    // The URL's path is turned into the file system's byte encoding, the form in which DragFolder
    // and the test helpers handle paths.
    const std::string file = QFile::encodeName(data->urls()[0].toLocalFile()).toStdString();
    EXPECT_EQ(file, DragFolder() + "/Drag me.png");
    // Searching backwards from position 0 can match at the very start alone, so a result of 0
    // means that the folder lies below the temporary directory.
    EXPECT_EQ(DragFolder().rfind(QFile::encodeName(QDir::tempPath()).toStdString() + "/", 0), 0U);
    const auto composition = Expected("Drag me");
    ExpectFileHolds(file, *composition);
    // Stricter than the pixel check above: the dragged file and the image/png data must be equal
    // byte for byte.
    EXPECT_EQ(testsupport::ReadFileBytes(file), Bytes(data->data(QStringLiteral("image/png"))));
    ExpectImageHolds(qvariant_cast<QImage>(data->imageData()), *composition);
    // Without a file, nothing is written.
    EXPECT_TRUE(Form2->ImageData(false)->urls().isEmpty());
}

TEST_F(PreviewTest, PastedLettersInTheSizeBoxGiveSize48) {
    QGuiApplication::clipboard()->setText(QStringLiteral("abc"));
    if (QGuiApplication::clipboard()->text() != QStringLiteral("abc")) {
        GTEST_SKIP() << "this platform has no clipboard";
    }
    form->Edit2->clear();
    form->Edit2->paste();
    // Confirms that the letters really reached the box; had the paste been refused, the test would
    // be checking some other input.
    ASSERT_EQ(form->Edit2->text().toStdString(), "abc");
    Create("Size");
    ASSERT_NE(Form2, nullptr);
    const auto at48 = Expected("Size", "48");
    ASSERT_NE(at48->Height(), Expected("Size", "12")->Height()) << "the sizes must be told apart";
    EXPECT_EQ(CompareRows(Form2->KeptBitmap(), *at48, 4), "");
}

// A line copied from a terminal ends in a line break, which would be drawn as a box.
TEST_F(PreviewTest, APastedLineBreakDoesNotReachTheImage) {
    QGuiApplication::clipboard()->setText(QStringLiteral("Hello\n"));
    if (QGuiApplication::clipboard()->text() != QStringLiteral("Hello\n")) {
        GTEST_SKIP() << "this platform has no clipboard";
    }
    form->Edit1->clear();
    form->Edit1->paste();
    // Clicks the button directly because Create would overwrite the pasted text and its line break
    // with setText.
    Click(form->Button1);
    ASSERT_NE(Form2, nullptr);
    EXPECT_EQ(CompareRows(Form2->KeptBitmap(), *Expected("Hello"), 4), "");
}

TEST_F(PreviewTest, ASizeTooLargeIsShownAndLeavesThePreviewAsItWas) {
    Create("before");
    ASSERT_NE(Form2, nullptr);
    form->Edit2->setText(QStringLiteral("100000"));
    Create("huge");
    ASSERT_EQ(dialogs.Errors.size(), 1U);
    EXPECT_EQ(dialogs.Errors[0].Text, "Out of system resources.");
    ASSERT_NE(Form2, nullptr);
    form->Edit2->setText(QStringLiteral("48"));
    // The failed command must not have replaced any of the kept image, so the comparison is with
    // the text from before it.
    EXPECT_EQ(CompareRows(Form2->KeptBitmap(), *Expected("before"), 4), "");

    // Without a preview, none is made.
    Form2->Close1->trigger();
    ProcessDeferredDeletes();
    form->Edit2->setText(QStringLiteral("100000"));
    Create("huge");
    // The second error is added to the first, hence 2; Form2 must stay null, with no half-made
    // window left behind.
    EXPECT_EQ(dialogs.Errors.size(), 2U);
    EXPECT_EQ(Form2, nullptr);
}

TEST_F(PreviewTest, QuitWithThePreviewOpenEndsTheProgram) {
    Create("open");
    ASSERT_NE(Form2, nullptr);
    // Quitting has to happen inside the event loop, so the click waits in a zero timer that fires
    // once exec is running.
    QTimer::singleShot(0, form.get(), [this] { Click(form->Button2); });
    // Ends the loop after 30 seconds with code 1, which the check for 0 below reports as a failure
    // instead of blocking the whole test run.
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(1); });  // only if it hangs
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(dialogs.NamesOffered.empty()) << "the preview is not asked to save";
}

}  // namespace
