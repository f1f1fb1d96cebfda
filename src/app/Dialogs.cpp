// Dialogs.cpp: see Dialogs.h.
#include "app/Dialogs.h"

// Only a dot after the last slash counts as an extension: "out.d/pic" with "png" gives
// "out.d/pic.png".
std::string WithDefaultExtension(const std::string& Name, const std::string& DefaultExt) {
    if (DefaultExt.empty()) return Name;
    const size_t slash = Name.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (Name.find('.', start) != std::string::npos) return Name;
    return Name + "." + DefaultExt;
}

bool TColorDialog::Execute() {
    // The dialog works on a copy, so a cancel leaves Color as it was whatever the dialog wrote.
    TColor chosen = Color;
    if (!dialogs_->ExecuteColor(chosen)) return false;
    Color = chosen;
    return true;
}

bool TSaveDialog::Execute() {
    std::string chosen = FileName;
    if (!dialogs_->ExecuteSave(chosen, Filter, DefaultExt)) return false;
    // Holds for every TDialogs, also one that returns a bare name.
    FileName = WithDefaultExtension(chosen, DefaultExt);
    return true;
}
