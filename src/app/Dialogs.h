// Dialogs: the common dialogs and the error box of the windows, behind one interface, so that
// the windows run the real ones and the window tests drive a double. TColorDialog and
// TSaveDialog keep what the windows read (the colour, the file name) between two runs.
#pragma once

#include <string>

#include "platform/Types.h"

class QWidget;

// Both save dialogs offer one entry, PNG with an alpha channel, and add ".png" to a bare name.
inline constexpr const char* PngSaveFilter = "αチャンネル付PNG|*.png";
inline constexpr const char* PngDefaultExt = "png";

// What the windows ask of the user, and how an error is told.
class TDialogs {
public:
    virtual ~TDialogs() = default;

    // The colour chooser, opening on Color. True, with Color the chosen colour, when the
    // user accepts; false (Color unchanged) when the user cancels.
    virtual bool ExecuteColor(TColor& Color) = 0;

    // The save dialog, proposing FileName (empty: none). Filter lists the entries as
    // "description|patterns|description|patterns", patterns separated by ";"; a name chosen
    // without an extension gets "." + DefaultExt (empty: none). True, with FileName the
    // chosen name, when the user accepts; false when the user cancels. Before a name of an
    // existing file is chosen, the name with its extension, the user is asked whether to
    // replace it; "no" leaves the dialog open.
    virtual bool ExecuteSave(std::string& FileName, const std::string& Filter,
                             const std::string& DefaultExt) = 0;

    // An error box: an error icon, an OK button, Caption as the title and Text as the message,
    // over Owner, the window whose command failed (nullptr: the active window).
    virtual void ShowError(const std::string& Caption, const std::string& Text, QWidget* Owner) = 0;
};

// The colour chooser of the main window. It opens on its own Color, which is the colour last
// accepted (black at first).
class TColorDialog {
public:
    explicit TColorDialog(TDialogs& Dialogs) : dialogs_(&Dialogs) {}

    // True (and Color set) when the user accepts.
    bool Execute();

    TColor Color = clBlack;
    // Kept for callers of the class; no caller here.
    bool Ctl3D = true;

private:
    TDialogs* dialogs_;
};

// A save dialog. A name chosen without an extension gets "." + DefaultExt; the user is asked
// before the name of an existing file is taken.
class TSaveDialog {
public:
    explicit TSaveDialog(TDialogs& Dialogs) : dialogs_(&Dialogs) {}

    // True (and FileName set) when the user accepts; on cancel FileName is unchanged.
    bool Execute();

    std::string FileName;
    std::string Filter;
    std::string DefaultExt;

private:
    TDialogs* dialogs_;
};

// Name with "." + DefaultExt appended when its last path component has no extension
// (no dot); unchanged otherwise, and unchanged when DefaultExt is empty.
std::string WithDefaultExtension(const std::string& Name, const std::string& DefaultExt);
