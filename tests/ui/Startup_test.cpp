// What the window program settles at start: the resolution point sizes are drawn at, the
// preview shown one picture pixel per device pixel, and Qt's own dialogs in Japanese. CTest
// runs this program also at QT_FONT_DPI=120 and at QT_SCALE_FACTOR=2, telling the resolution
// each run should find in SOLVINA_EXPECTED_PPI.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <functional>
#include <memory>

#include "UiTestSupport.h"
#include "app/Composition.h"
#include "app/Startup.h"
#include "app/Unit2.h"

namespace {

int ExpectedPixelsPerInch() {
    const QByteArray value = qgetenv("SOLVINA_EXPECTED_PPI");
    return value.isEmpty() ? 96 : value.toInt();
}

using StartupWindowTest = uitest::MainWindowTest;

TEST_F(StartupWindowTest, PointsBecomeDevicePixelsAndThePreviewIsNotResampled) {
    const int ppi = ExpectedPixelsPerInch();
    ASSERT_EQ(PixelsPerInch(), ppi) << "device pixel ratio " << DevicePixelRatio();
    // 48 pt is 48/72 inch: its em in device pixels.
    EXPECT_EQ(MakeRenderingFont(form->Font, "48", clBlack).Height, -(48 * ppi / 72));
    // The window keeps its designed layout in logical pixels; Qt scales it.
    EXPECT_EQ(form->size(), QSize(349, 87));
    EXPECT_EQ(form->Edit1->font().pixelSize(), 12);

    form->Edit1->setText(QStringLiteral("Ab ソ"));
    Click(form->Button1);
    ASSERT_NE(Form2, nullptr);
    const TBitmap& picture = Form2->Image1->Picture.Bitmap();
    const auto composition = ComposeTextImage("Ab ソ", MakeRenderingFont(form->Font, "48", clBlack), UseMMX);
    ASSERT_EQ(picture.Width(), composition->Width());
    ASSERT_EQ(picture.Height(), composition->Height());

    // What the screen shows of the picture: every device pixel is the picture's own pixel.
    const QImage shown = Form2->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_GE(shown.width(), picture.Width());
    ASSERT_GE(shown.height(), picture.Height());
    ASSERT_LE(shown.width(), picture.Width() + 1) << "the picture is shown enlarged";
    for (int32_t y = 0; y < picture.Height(); ++y) {
        const uint8_t* p = picture.ScanLine(y);
        for (int32_t x = 0; x < picture.Width(); ++x) {
            ASSERT_EQ(shown.pixel(x, y), qRgb(p[4 * x + 2], p[4 * x + 1], p[4 * x])) << x << ", " << y;
        }
    }
}

// The Cancel button of a dialog, found among its button boxes.
QString CancelText(QWidget& Dialog) {
    for (auto* box : Dialog.findChildren<QDialogButtonBox*>()) {
        if (QPushButton* cancel = box->button(QDialogButtonBox::Cancel)) return cancel->text();
    }
    return QStringLiteral("(no Cancel button)");
}

TEST(QtJapanese, TheStandardDialogsSpeakJapanese) {
    // The expected texts come from the translation file itself.
    QTranslator reference;
    ASSERT_TRUE(reference.load(QtJapaneseTranslationFile())) << QtJapaneseTranslationFile().toStdString();
    const QString cancel = reference.translate("QPlatformTheme", "Cancel");
    const QString lookIn = reference.translate("QFileDialog", "Look in:");
    ASSERT_FALSE(cancel.isEmpty());
    ASSERT_NE(cancel, QStringLiteral("Cancel"));

    ASSERT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"))
        << "no translation before it is installed";
    const std::unique_ptr<QTranslator> installed = InstallQtJapanese();
    ASSERT_NE(installed, nullptr);

    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setAcceptMode(QFileDialog::AcceptSave);
    QColorDialog colours;
    colours.setOption(QColorDialog::DontUseNativeDialog);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("t"), QStringLiteral("m"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    const struct {
        const char* name;
        QWidget* dialog;
    } dialogs[] = {{"file dialog", &files}, {"colour dialog", &colours}, {"message box", &box}};
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(CancelText(*d.dialog).toStdString(), cancel.toStdString());
    }
    const auto* lookInLabel = files.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(lookInLabel, nullptr);
    EXPECT_EQ(lookInLabel->text().toStdString(), lookIn.toStdString());
}

}  // namespace
