// FileNames: the file name a picture of a text is offered under, the same in every front
// end: the save dialogs' suggestion, the name of a dragged picture and the web page's
// download. It is the text made safe as a file name on the common systems, with ".png".
#pragma once

#include <cstddef>
#include <string>

// A name made from a text holds at most this many characters and UTF-8 bytes before
// ".png": short enough for every file system (255 bytes) also with a save's temporary name.
inline constexpr std::size_t kMaxFileNameCharacters = 100;
inline constexpr std::size_t kMaxFileNameBytes = 200;
// The name of a picture whose text leaves nothing usable.
inline constexpr const char* kDefaultFileName = "solvina";

// The file name of a picture of Text (UTF-8): every control character (C0, DEL, C1), every
// character that some file system refuses (< > : " / \ | ? *) and every byte that is not
// UTF-8 becomes "_"; blanks and dots at either end go; the rest is cut to the bounds above
// in whole characters; a name that some systems reserve for devices (CON, PRN, AUX, NUL,
// COM0 to COM9, LPT0 to LPT9, in any case) gets a "_" in front; an empty name becomes
// kDefaultFileName. Then ".png" follows.
std::string PictureFileName(const std::string& Text);
