// UiTestSupport: what the window tests share: the application on the offscreen platform, a
// dialog double that answers from queued scripts and records what it was shown, a fixture
// holding one main window, and pixel comparisons through ScanLine.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <QRect>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/Dialogs.h"
#include "app/Unit1.h"
#include "platform/Graphics.h"

// How a failed comparison shows a rectangle (found by the test framework beside QRect).
void PrintTo(const QRect& Rect, std::ostream* Out);

namespace uitest {

// The dialog double. Each run takes the next queued answer; a run with none queued fails
// the test and counts as cancelled.
class FakeDialogs : public TDialogs {
public:
    using ColorAnswer = std::function<bool(TColor&)>;
    using SaveAnswer = std::function<bool(std::string&)>;

    static ColorAnswer AcceptColor(TColor Color);
    static ColorAnswer CancelColor();
    static SaveAnswer AcceptName(std::string Name);
    static SaveAnswer CancelSave();

    std::deque<ColorAnswer> ColorAnswers;
    std::deque<SaveAnswer> SaveAnswers;

    std::vector<TColor> ColorsOffered;      // the colour each colour dialog opened on
    std::vector<std::string> NamesOffered;  // the name each save dialog proposed
    std::vector<std::string> Filters;       // the filter each save dialog listed
    struct ErrorBox {
        std::string Caption;
        std::string Text;
        QWidget* Owner;
    };
    std::vector<ErrorBox> Errors;

    bool ExecuteColor(TColor& Color) override;
    bool ExecuteSave(std::string& FileName, const std::string& Filter,
                     const std::string& DefaultExt) override;
    void ShowError(const std::string& Caption, const std::string& Text, QWidget* Owner) override;
};

// Where the preview opens (its frame, in logical pixels): the designed 520, 485, 423 x 186,
// unless the run says otherwise in SOLVINA_EXPECTED_PREVIEW ("left,top,width,height") for a
// screen that cannot show it there.
QRect ExpectedPreviewPlace();

// One main window on the double, set as Form1; torn down with any preview window.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static void Click(QPushButton* Button);
    // Runs the posted deferred deletions (a closed preview is freed this way).
    static void ProcessDeferredDeletes();

    FakeDialogs dialogs;
    std::unique_ptr<TForm1> form;
};

// Rows of equal size compared byte for byte over Width * BytesPerPixel bytes, each row
// reached by ScanLine. An empty string when equal, else where they differ first.
std::string CompareRows(const TBitmap& Actual, const TBitmap& Expected, int BytesPerPixel);

}  // namespace uitest
