// The real save dialog of both windows on the offscreen platform: Qt's own file dialog, which
// proposes the text's name and asks, in Qt's Japanese, before it takes the name of a file that
// exists. Timers answer each modal dialog from inside its loop, as a user would.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "app/Startup.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "support/TestSupport.h"

namespace {

// The visible top-level widget of class W: the modal dialog that has just opened.
template <class W>
W* OpenDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<W*>(w); d && d->isVisible()) return d;
    }
    return nullptr;
}

class RealSaveDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        japanese_ = InstallQtJapanese();
        ASSERT_NE(japanese_, nullptr);
        ASSERT_TRUE(reference_.load(QtJapaneseTranslationFile()));
        // A dialog this test failed to answer is closed, so that the test ends and says so.
        QObject::connect(&watchdog_, &QTimer::timeout, [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) {
                    ADD_FAILURE() << "a dialog was left open: " << d->metaObject()->className();
                    d->reject();
                }
            }
        });
        watchdog_.start(10000);
        // Qt's file dialog keeps its history in the user's settings: here in the test's folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir_.Path()));
        form_ = std::make_unique<TForm1>();  // the real dialogs
        Form1 = form_.get();
        form_->show();
        testsupport::WriteFileBytes(dir_.File("old.png"), kOldBytes);
    }

    void TearDown() override {
        watchdog_.stop();
        form_.reset();
        Form1 = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Runs Step when the event loop runs next: inside the loop of the dialog about to open.
    // A step still pending when the test ends goes with it.
    void Later(std::function<void()> Step) { QTimer::singleShot(0, &steps_, std::move(Step)); }

    // Qt's question before it replaces Name, from the translation file itself.
    QString ReplaceQuestion(const QString& Name) const {
        return reference_.translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
            .arg(Name);
    }

    // The next message box to open records its text and is answered with Button.
    void AnswerQuestion(QMessageBox::StandardButton Button) {
        Later([this, Button] {
            auto* box = OpenDialog<QMessageBox>();
            if (!box) {
                questions_.push_back(QStringLiteral("(no question)"));
                return;
            }
            questions_.push_back(box->text());
            box->button(Button)->click();
        });
    }

    // The file dialog's name box; fails the test when Qt's own dialog is not the one shown.
    static QLineEdit* NameBox(QFileDialog& Dialog) {
        auto* edit = Dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        EXPECT_NE(edit, nullptr) << "not Qt's own file dialog";
        return edit;
    }

    // Presses the dialog's save button, as the user would.
    static void PressSave(QFileDialog& Dialog) {
        auto* buttons = Dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_NE(buttons, nullptr);
        QPushButton* save = buttons->button(QDialogButtonBox::Save);
        ASSERT_NE(save, nullptr);
        save->click();
    }

    const std::vector<uint8_t> kOldBytes{'k', 'e', 'e', 'p'};
    testsupport::TempDir dir_;
    std::unique_ptr<TForm1> form_;
    std::vector<QString> questions_;

private:
    QObject steps_;
    std::unique_ptr<QTranslator> japanese_;
    QTranslator reference_;
    QTimer watchdog_;
};

// The preview's 保存(&S) on the name of a file that exists, typed without its extension: "no"
// keeps the dialog open and the file as it was; "yes" replaces it.
TEST_F(RealSaveDialogTest, ThePreviewsSaveAsksBeforeReplacingAFile) {
    form_->Edit1->setText(QStringLiteral("Ab"));
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    ASSERT_NE(Form2, nullptr);
    Form2->SaveDialog1.FileName = dir_.File("old");

    bool openAfterNo = false;
    Later([&] {
        QFileDialog* dialog = OpenDialog<QFileDialog>();
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(NameBox(*dialog), nullptr);
        AnswerQuestion(QMessageBox::No);
        PressSave(*dialog);
        openAfterNo = dialog->isVisible();
        EXPECT_EQ(testsupport::ReadFileBytes(dir_.File("old.png")), kOldBytes) << "replaced after no";
        AnswerQuestion(QMessageBox::Yes);
        PressSave(*dialog);
    });
    Form2->Save1->trigger();

    EXPECT_TRUE(openAfterNo) << "no keeps the dialog open";
    const QString question = ReplaceQuestion(QStringLiteral("old.png"));
    ASSERT_NE(question, QStringLiteral("old.png already exists.\nDo you want to replace it?"))
        << "untranslated";
    ASSERT_EQ(questions_.size(), 2U);
    EXPECT_EQ(questions_[0].toStdString(), question.toStdString());
    EXPECT_EQ(questions_[1].toStdString(), question.toStdString());
    EXPECT_EQ(Form2->SaveDialog1.FileName, dir_.File("old.png"));
    const std::vector<uint8_t> saved = testsupport::ReadFileBytes(dir_.File("old.png"));
    ASSERT_GE(saved.size(), 8U);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 8), "\x89PNG\r\n\x1a\n") << "replaced after yes";
}

// The main window's direct save: its dialog proposes the text's name; "no" to the question
// keeps the old file, and a new name is taken without one.
TEST_F(RealSaveDialogTest, TheDirectSaveProposesTheTextsNameAndAsksBeforeReplacing) {
    form_->CheckBox1->setChecked(false);
    form_->Edit1->setText(QStringLiteral("old"));

    std::string proposed;
    bool openAfterNo = false;
    Later([&] {
        QFileDialog* dialog = OpenDialog<QFileDialog>();
        ASSERT_NE(dialog, nullptr);
        QLineEdit* name = NameBox(*dialog);
        ASSERT_NE(name, nullptr);
        proposed = name->text().toStdString();
        dialog->setDirectory(QString::fromStdString(dir_.Path()));
        name->setText(QStringLiteral("old.png"));
        AnswerQuestion(QMessageBox::No);
        PressSave(*dialog);
        openAfterNo = dialog->isVisible();
        name->setText(QStringLiteral("new"));
        PressSave(*dialog);  // no question: the file does not exist
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);

    EXPECT_EQ(proposed, "old.png");
    EXPECT_TRUE(openAfterNo) << "no keeps the dialog open";
    ASSERT_EQ(questions_.size(), 1U);
    EXPECT_EQ(questions_[0].toStdString(), ReplaceQuestion(QStringLiteral("old.png")).toStdString());
    EXPECT_EQ(testsupport::ReadFileBytes(dir_.File("old.png")), kOldBytes);
    EXPECT_GT(testsupport::ReadFileBytes(dir_.File("new.png")).size(), 8U);
    EXPECT_EQ(Form2, nullptr);
}

}  // namespace
