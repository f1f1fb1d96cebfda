// Test support: pinned fonts, the PNG suite, temporary folders and file helpers shared by
// every test program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// The font files the tests measure with, so that results do not drift with what a machine
// has installed: the display face and the Japanese fallback, and the other faces of the table.
std::string PinnedLatinFontFile();     // Comfortaa Regular
std::string PinnedJapaneseFontFile();  // IPA P Gothic
// The installed file of every face of the face table, in the table's order.
std::vector<std::string> TableFontFiles();
// Makes fontconfig know exactly the table's files and the program's face names.
void UsePinnedFonts();

// The PNG suite in the tree (tests/data/pngsuite).
std::string PngSuiteDir();

// A new empty folder for one test, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& Name) const { return path_ + "/" + Name; }

private:
    std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& Path);
void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes);
bool FileExists(const std::string& Path);
std::vector<std::string> ListDir(const std::string& Path);

// Runs Command through the shell and returns its wait status; Output gets what it wrote to
// standard output and standard error.
int RunCommand(const std::string& Command, std::string& Output);

// Runs Body in a forked child and returns the text it gave. Prepare, when set, runs in the
// child first (a lower file size limit, another user); when it fails the text is
// "the child could not be prepared". A child that dies gives "the child died (signal N)".
std::string TextFromChild(const std::function<std::string()>& Body,
                          const std::function<bool()>& Prepare = {});

// Root ignores file and folder permissions. For root this is a Prepare for TextFromChild that
// turns the child into the user nobody; for anyone else it is empty (nothing to prepare).
std::function<bool()> AsOrdinaryUser();
inline constexpr unsigned kNobodyId = 65534;

}  // namespace testsupport
