// WebFonts: the program's faces in the web page, opened from the files of the face table
// that the page has fetched and written into the module's file system.
#pragma once

#include <string>

// Finds the face table's files in Folder and nowhere else, and forgets the faces matched so
// far, so that a file the page has just written takes part from the next text on. The display
// face's own file must be there (EFOpenError naming it otherwise); the others are fetched
// only for a text that needs them, and a face whose file is not there yet is left out.
void UseWebFontFolder(const std::string& Folder);
