// QtDialogs.cpp: see QtDialogs.h.
#include "app/QtDialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

// TColor holds red in the lowest byte, then green, then blue: 0x0080FF gives red 255, green 128,
// blue 0. ColorToRGB comes first because a system colour's value is not yet a set of channels.
QColor ToQColor(TColor Color) {
    const auto rgb = static_cast<uint32_t>(ColorToRGB(Color));
    return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>((rgb >> 16) & 0xFF));
}

// The reverse packing: red 255, green 128, blue 0 give 0x0080FF. Alpha is not carried over.
TColor FromQColor(const QColor& Color) {
    return static_cast<TColor>(static_cast<uint32_t>(Color.red()) |
                               (static_cast<uint32_t>(Color.green()) << 8) |
                               (static_cast<uint32_t>(Color.blue()) << 16));
}

namespace {

class TQtDialogs final : public TDialogs {
public:
    bool ExecuteColor(TColor& Color) override {
        const QColor chosen = QColorDialog::getColor(ToQColor(Color), QApplication::activeWindow());
        // getColor reports a cancel as an invalid colour; converting it would hand the caller a
        // colour that nobody chose.
        if (!chosen.isValid()) return false;
        Color = FromQColor(chosen);
        return true;
    }

    bool ExecuteSave(std::string& FileName, const std::string& Filter,
                     const std::string& DefaultExt) override {
        QFileDialog dialog(QApplication::activeWindow());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // Qt's own dialog, never the desktop's: it asks before it replaces a file, in Qt's
        // Japanese like every other text of the program, and it checks the name with the
        // extension that the save will add.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        dialog.setDefaultSuffix(QString::fromStdString(DefaultExt));
        // QtNameFilter joins the entries with ";;", while setNameFilters takes a list with one
        // entry per element, so the string is split again here.
        dialog.setNameFilters(QString::fromStdString(QtNameFilter(Filter)).split(QStringLiteral(";;")));
        // File names travel through TDialogs as bytes in the system's file name encoding;
        // decodeName here and encodeName below must stay a pair, or names outside ASCII change on
        // the way.
        if (!FileName.empty()) dialog.selectFile(QFile::decodeName(FileName.c_str()));
        if (dialog.exec() != QDialog::Accepted) return false;
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty() || chosen.first().isEmpty()) return false;
        FileName = QFile::encodeName(chosen.first()).toStdString();
        return true;
    }

    void ShowError(const std::string& Caption, const std::string& Text, QWidget* Owner) override {
        // Not the active window: after a file dialog that may be another than the command's.
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(Caption), QString::fromStdString(Text),
                        QMessageBox::Ok, Owner ? Owner->window() : QApplication::activeWindow());
        box.exec();
    }
};

}  // namespace

TDialogs& QtDialogs() {
    // Built at the first call and shared by all callers. The object has no state of its own, so it
    // does not matter which window calls it.
    static TQtDialogs dialogs;
    return dialogs;
}

std::string QtNameFilter(const std::string& Filter) {
    std::string result;
    size_t pos = 0;
    // Each pass takes one description and its patterns. "A|*.a;*.b|B|*.c" gives "A (*.a *.b)"
    // first, goes on at position 10 and ends as "A (*.a *.b);;B (*.c)". The bound includes the
    // size itself, where substr still returns an empty string.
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
        // A trailing "|" leaves an empty pair, which is passed over so that no stray ";;" ends the
        // result.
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
