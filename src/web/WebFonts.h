// WebFonts: the program's faces in the web page, opened from the files of the face table
// that the page has fetched and written into the module's file system.
#pragma once

#include <string>

// Finds the face table's files in Folder and nowhere else. EFOpenError naming the first
// file of the table that Folder lacks.
void UseWebFontFolder(const std::string& Folder);
