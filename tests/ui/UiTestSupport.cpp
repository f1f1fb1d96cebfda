/*
 * Registers, before main runs, an environment that creates the QApplication ahead of the first
 * test and destroys it after the last. Inside it, a fixture builds a main window on the dialog
 * double. A test queues answers and drives the window, whose dialog calls arrive in the double: it
 * records what was offered, then lets the front answer change the caller's value. Tear-down
 * deletes the window first, runs the deferred deletions next, and then checks that no preview and
 * no queued answer is left.
 */
#include "UiTestSupport.h"

#include <QApplication>
#include <QTest>

#include <cstring>
#include <sstream>

#include "app/Startup.h"
#include "app/Unit2.h"
#include "support/TestSupport.h"

void PrintTo(const QRect& Rect, std::ostream* Out) {
    *Out << "(" << Rect.x() << ", " << Rect.y() << ") " << Rect.width() << " x " << Rect.height();
}

namespace uitest {
namespace {

// One application for the whole program, on the offscreen platform unless told otherwise,
// at the screen's resolution and with the pinned fonts. The offscreen platform's own screen
// (800 pixels wide) cannot show the preview at its designed place, so a plain "offscreen"
// gets a desktop's screen of 1280 x 1024; a run that names a screen keeps it.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (platform.isEmpty() || platform == "offscreen") {
            // Has to be set before the QApplication below is constructed, because the constructor
            // loads the platform plugin named here. SOLVINA_SOURCE_DIR must expand to a string
            // literal, as it is joined to its neighbours.
            qputenv("QT_QPA_PLATFORM",
                    "offscreen:configfile=" SOLVINA_SOURCE_DIR "/tests/ui/screens/desktop.json");
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
        // Tests close and hide windows all the time; without this, the last one to go could end an
        // event loop by itself.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        UseScreenResolution();  // as the program does: 96 unless the run sets QT_FONT_DPI or a scale
        testsupport::UsePinnedFonts();
    }
    void TearDown() override { app_.reset(); }

private:
    // QApplication keeps a reference to argc_ and uses argv_ for its whole life, so both are
    // members that outlive app_.
    int argc_ = 1;
    char name_[8] = "test_ui";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// The call is made for its side effect; the test framework takes ownership of the environment, so
// nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

FakeDialogs::ColorAnswer FakeDialogs::AcceptColor(TColor Color) {
    return [Color](TColor& c) {
        c = Color;
        return true;
    };
}

FakeDialogs::ColorAnswer FakeDialogs::CancelColor() {
    return [](TColor&) { return false; };
}

FakeDialogs::SaveAnswer FakeDialogs::AcceptName(std::string Name) {
    return [Name = std::move(Name)](std::string& f) {
        f = Name;
        return true;
    };
}

FakeDialogs::SaveAnswer FakeDialogs::CancelSave() {
    return [](std::string&) { return false; };
}

bool FakeDialogs::ExecuteColor(TColor& Color) {
    ColorsOffered.push_back(Color);
    if (ColorAnswers.empty()) {
        ADD_FAILURE() << "a colour dialog was not expected";
        return false;
    }
    // Moved out and popped before the call, so an answer that throws is still used up and does not
    // show as unused at tear-down.
    const ColorAnswer answer = std::move(ColorAnswers.front());
    ColorAnswers.pop_front();
    return answer(Color);
}

bool FakeDialogs::ExecuteSave(std::string& FileName, const std::string& Filter, const std::string&) {
    NamesOffered.push_back(FileName);
    Filters.push_back(Filter);
    if (SaveAnswers.empty()) {
        ADD_FAILURE() << "a save dialog was not expected";
        return false;
    }
    const SaveAnswer answer = std::move(SaveAnswers.front());
    SaveAnswers.pop_front();
    return answer(FileName);
}

void FakeDialogs::ShowError(const std::string& Caption, const std::string& Text, QWidget* Owner) {
    Errors.push_back({Caption, Text, Owner});
}

QRect ExpectedPreviewPlace() {
    const QList<QByteArray> values = qgetenv("SOLVINA_EXPECTED_PREVIEW").split(',');
    // Any count but four, an unset variable included, means the designed place.
    if (values.size() != 4) return {520, 485, 423, 186};
    return {values[0].toInt(), values[1].toInt(), values[2].toInt(), values[3].toInt()};
}

void MainWindowTest::SetUp() {
    form = std::make_unique<TForm1>(&dialogs);
    Form1 = form.get();
    form->show();
}

void MainWindowTest::TearDown() {
    form.reset();  // takes an open preview along
    Form1 = nullptr;
    ProcessDeferredDeletes();
    EXPECT_EQ(Form2, nullptr);
    EXPECT_TRUE(dialogs.ColorAnswers.empty()) << "colour answers left unused";
    EXPECT_TRUE(dialogs.SaveAnswers.empty()) << "save answers left unused";
}

void MainWindowTest::Click(QPushButton* Button) { QTest::mouseClick(Button, Qt::LeftButton); }

void MainWindowTest::ProcessDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::string CompareRows(const TBitmap& Actual, const TBitmap& Expected, int BytesPerPixel) {
    std::ostringstream out;
    if (Actual.Width() != Expected.Width() || Actual.Height() != Expected.Height()) {
        out << "size " << Actual.Width() << "x" << Actual.Height() << ", expected " << Expected.Width() << "x"
            << Expected.Height();
        return out.str();
    }
    const size_t rowBytes = static_cast<size_t>(Actual.Width()) * static_cast<size_t>(BytesPerPixel);
    for (int32_t y = 0; y < Actual.Height(); ++y) {
        const uint8_t* a = Actual.ScanLine(y);
        const uint8_t* e = Expected.ScanLine(y);
        if (std::memcmp(a, e, rowBytes) == 0) continue;
        for (size_t i = 0; i < rowBytes; ++i) {
            if (a[i] != e[i]) {
                // Byte 6 of a row at 4 bytes per pixel is reported as pixel 1, byte 2. The int{}
                // makes the stream print a number, not a character.
                out << "pixel (" << i / static_cast<size_t>(BytesPerPixel) << ", " << y << ") byte "
                    << i % static_cast<size_t>(BytesPerPixel) << ": " << int{a[i]} << ", expected "
                    << int{e[i]};
                return out.str();
            }
        }
    }
    return {};
}

}  // namespace uitest
