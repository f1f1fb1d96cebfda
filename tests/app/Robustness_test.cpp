// Bad input at the application's edge: size texts a user may type or paste, strings that are
// very long or full of control characters, a display font that is not installed, and saves
// that the file system refuses. Each case ends in its error text or its defined quiet result.
// (docs/robustness.md lists the cases.)
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>

#include "app/Composition.h"
#include "support/LibPngOracle.h"
#include "support/TestSupport.h"

namespace {

using testsupport::AsOrdinaryUser;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// These bytes are no PNG, so a test can tell an old file that survived from one that a save
// replaced.
const std::vector<uint8_t> kOldContent{'o', 'l', 'd'};

// Fonts, resolution and the bitmap storage limit are settings of the whole process, so the fixture
// sets them for the tests and puts back those that a test may change.
class AppRobustness : public ::testing::Test {
protected:
    // The expected heights below hold at 96 pixels per inch: size 48 becomes 48 * 96 / 72 = 64
    // pixels, size 12 becomes 16.
    static void SetUpTestSuite() {
        testsupport::UsePinnedFonts();
        SetPixelsPerInch(96);
    }
    // Runs after a failed test as well, so a test that pins other fonts, or none, does not pass
    // them on to the next one.
    void TearDown() override {
        TBitmap::SetStorageLimit(TBitmap::DefaultStorageLimit);
        testsupport::UsePinnedFonts();
    }
    // Size is the raw text of the size box, not a number. A text that reads as a number too large
    // for a font makes this throw EOutOfResources.
    static TFont Font(const std::string& Size) {
        return MakeRenderingFont(MakeMainWindowFont(), Size, clBlack);
    }
    // Measures on a bitmap of its own, so the expected image sizes do not come from the
    // composition under test.
    static TSize Measure(const std::string& Text, const TFont& F) {
        TABitmap probe;
        probe.Canvas().SetFont(F);
        return probe.Canvas().TextExtent(Text);
    }
    // The fourth byte of a pixel is its transparency: 255 is untouched background, anything lower
    // holds some ink. Faint edge pixels therefore count as much as solid ones.
    static int CountInk(TABitmap& Bitmap) {
        int ink = 0;
        for (int32_t y = 0; y < Bitmap.Height(); ++y) {
            const uint8_t* row = Bitmap.ScanLine(y);
            for (int32_t x = 0; x < Bitmap.Width(); ++x) ink += row[4 * x + 3] < 255 ? 1 : 0;
        }
        return ink;
    }
    static std::unique_ptr<TABitmap> SmallComposition() { return ComposeTextImage("Ab", Font("12"), false); }
};

// ---- the size box ----------------------------------------------------------------------------

TEST_F(AppRobustness, SizeTextsReadAsTheSizeBoxReadsThem) {
    struct Case {
        const char* Name;
        std::string Text;
        // The sign is the reverse of the size's: "12" gives -16 and "-48" gives 64. Text that
        // cannot be read as a number gives -64, the height of size 48.
        std::optional<int32_t> Height;  // at 96 pixels per inch; none: out of resources
    };
    // The 32-bit limit separates two outcomes: 2147483647 is read and then fails as a font size,
    // while 2147483648 is not read at all and gives the same -64 as "abc". The NUL case passes its
    // length of 3, since a plain literal would end at the NUL.
    const Case cases[] = {
        {"largest 32-bit number", "2147483647", std::nullopt},
        {"largest in hex", "$7FFFFFFF", std::nullopt},
        {"largest in 0x hex", "0x7FFFFFFF", std::nullopt},
        {"smallest 32-bit number", "-2147483648", std::nullopt},
        {"one past the largest", "2147483648", -64},
        {"minus 48", "-48", 64},
        {"zero", "0", 0},
        {"minus zero", "-0", 0},
        {"plus sign", "+48", -64},
        {"leading zeros", "0000000000000000000012", -16},
        {"pasted letters", "abc", -64},
        {"empty", "", -64},
        {"a lone space", " ", -64},
        {"a lone sign", "-", -64},
        {"a lone dollar", "$", -64},
        {"trailing space", "12 ", -64},
        {"tab before", "\t12", -64},
        {"pasted with a line end", "12\r\n", -64},
        {"NUL inside",
         std::string("1\0"
                     "2",
                     3),
         -64},
        {"control character",
         "\x01"
         "12",
         -64},
        {"full-width digits", "\xEF\xBC\x91\xEF\xBC\x92", -64},
        {"decimal point", "12.5", -64},
        {"100,000 digits", std::string(100000, '9'), -64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Tests whether a height is expected, not its value, so the cases that expect 0 are
        // compared here too.
        if (c.Height) {
            EXPECT_EQ(Font(c.Text).Height, *c.Height);
        } else {
            // Written out instead of EXPECT_THROW because the displayed text is checked as well.
            // An exception of another type is not caught here and fails the test.
            try {
                Font(c.Text);
                ADD_FAILURE() << "no error";
            } catch (const EOutOfResources& e) {
                EXPECT_EQ(ErrorDisplayText(e), "Out of system resources.");
            }
        }
    }
}

// ---- the string ------------------------------------------------------------------------------

TEST_F(AppRobustness, AStringOfAHundredThousandCharacters) {
    const std::string text(100000, 'x');
    // At the starting size the drawing would pass the bitmap limit: refused before any pixel.
    EXPECT_THROW(ComposeTextImage(text, Font("48"), false), EOutOfResources);
    // At a small size it is an ordinary, very wide image.
    const TFont small = Font("1");
    // The same font object serves the measure and the composition, so the two widths can be
    // compared exactly.
    const TSize extent = Measure(text, small);
    const auto image = ComposeTextImage(text, small, false);
    // The composition is 20 pixels wider than the measured text and adds nothing to its height.
    EXPECT_EQ(image->Width(), extent.cx + 20);
    EXPECT_EQ(image->Height(), extent.cy);
    // More than one pixel for each character on average, which shows that the width was not cut at
    // some smaller limit.
    EXPECT_GT(image->Width(), 100000);
}

TEST_F(AppRobustness, ControlCharactersComposeLikeAnyOtherText) {
    // The NUL case gives its length explicitly; without it the string would end after "a" and test
    // nothing.
    const std::pair<const char*, std::string> cases[] = {
        {"tab", "a\tb"},
        {"line feed", "a\nb"},
        {"carriage return and line feed", "a\r\nb"},
        {"NUL", std::string("a\0b", 3)},
        {"escape and delete",
         "a\x1b\x7f"
         "b"},
        {"only control characters", "\x01\x02\x03"},
        {"a C1 control in UTF-8",
         "a\xC2\x85"
         "b"},
        {"invalid UTF-8",
         "a\xFF\xFE"
         "b"},
    };
    const TFont font = Font("24");
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const TSize extent = Measure(text, font);
        // Declared outside the macro, whose block would end its lifetime. The ASSERT form then
        // leaves the test on an exception, before the null pointer could be used below.
        std::unique_ptr<TABitmap> image;
        ASSERT_NO_THROW(image = ComposeTextImage(text, font, false));
        EXPECT_EQ(image->Width(), extent.cx + 20);
        EXPECT_EQ(image->Height(), extent.cy);
        // The case made of control characters alone does not start with "a" and has no letters to
        // look for, so just its size is checked. front() needs a non-empty text, which each case
        // has.
        if (text.front() == 'a') {
            EXPECT_GT(CountInk(*image), 0) << "the letters around the control characters are drawn";
        }
    }
}

// ---- the display font ----------------------------------------------------------------------

TEST_F(AppRobustness, AMissingDisplayFaceIsSubstituted) {
    const TFont font = Font("24");
    // Has to be composed before the fonts are pinned anew, as it is the picture the substituted
    // one is compared with.
    const auto usual = ComposeTextImage("Ab", font, false);
    // Only the Japanese face is installed: "SOLVINA_Regular" falls back to it.
    PinFonts({testsupport::PinnedJapaneseFontFile()});
    EXPECT_EQ(ResolveFontFile(DisplayFaceName), testsupport::PinnedJapaneseFontFile());
    const auto substituted = ComposeTextImage("Ab", font, false);
    // Ink shows that the other face was really drawn; a changed width alone could also come from
    // an empty picture.
    EXPECT_GT(CountInk(*substituted), 0);
    EXPECT_NE(substituted->Width(), usual->Width()) << "another face, other measures";
}

TEST_F(AppRobustness, NoFontAtAllGivesAnEmptyPictureWithoutAnError) {
    // An empty list leaves no face to fall back to, unlike the test above, where one remains.
    PinFonts({});
    EXPECT_EQ(ResolveFontFile(DisplayFaceName), "");
    std::unique_ptr<TABitmap> image;
    ASSERT_NO_THROW(image = ComposeTextImage("Ab cd", Font("24"), false));
    EXPECT_EQ(CountInk(*image), 0);
    // The 20 pixels added to the text's width remain even if the text itself measures nothing.
    EXPECT_GE(image->Width(), 20);
}

// ---- saving --------------------------------------------------------------------------------

// The error text of SaveComposition to FileName, "" when it saved. With InChild the save runs
// in a child process that InChild prepares first (a lower file size limit, another user).
std::string SaveError(const std::string& FileName, TABitmap& Image,
                      const std::function<bool()>& InChild = {}) {
    // Turns the exception into text, because an exception cannot cross from a child process to its
    // parent but a string can be handed back.
    auto save = [&]() -> std::string {
        try {
            SaveComposition(FileName, Image);
            return "";
        } catch (const std::exception& e) {
            return ErrorDisplayText(e);
        }
    };
    // Without a preparation the save runs in this process. A lowered limit or a changed user would
    // stay in force for the tests that follow, so those cases go through the child.
    if (!InChild) return save();
    return testsupport::TextFromChild(save, InChild);
}

// Reason is the system's own wording without its full stop, which is added here.
std::string CreateError(const std::string& FileName, const char* Reason) {
    return "Cannot create file \"" + FileName + "\". " + Reason + ".";
}

TEST_F(AppRobustness, SavesTheFileSystemRefuses) {
    auto image = SmallComposition();
    struct Case {
        const char* Name;
        // Builds the obstacle inside a fresh folder and returns the name to save to, which need
        // not exist.
        std::function<std::string(const TempDir&)> Prepare;  // gives the file name
        const char* Reason;
        // Empty for cases that fail for any user; the default lets them leave it out.
        std::function<bool()> InChild = {};
    };
    const Case cases[] = {
        {"a missing folder", [](const TempDir& d) { return d.File("missing/out.png"); },
         "No such file or directory"},
        {"a folder the user may not write into",
         [](const TempDir& d) {
             ::mkdir(d.File("locked").c_str(), 0755);
             // The old file must be written before the folder loses its write permission. Opening
             // the outer folder with 0755 lets the other user get as far as the locked one, so the
             // refusal comes from there. The save runs as an ordinary user because root is not
             // held back by permission bits.
             WriteFileBytes(d.File("locked/out.png"), kOldContent);
             ::chmod(d.File("locked").c_str(), 0555);
             ::chmod(d.Path().c_str(), 0755);
             return d.File("locked/out.png");
         },
         "Permission denied", AsOrdinaryUser()},
        {"a name that is a folder",
         [](const TempDir& d) {
             ::mkdir(d.File("folder.png").c_str(), 0755);
             return d.File("folder.png");
         },
         "Is a directory"},
        {"a link into a missing folder",
         [](const TempDir& d) {
             (void)::symlink(d.File("missing/target.png").c_str(), d.File("link.png").c_str());
             // The link itself exists and its target's folder does not. The expected message still
             // names the link, the name the user gave.
             return d.File("link.png");
         },
         "No such file or directory"},
        {"a loop of links",
         [](const TempDir& d) {
             (void)::symlink(d.File("b.png").c_str(), d.File("a.png").c_str());
             (void)::symlink(d.File("a.png").c_str(), d.File("b.png").c_str());
             // a.png points to b.png and b.png back to a.png, so following them never reaches a
             // file.
             return d.File("a.png");
         },
         "Too many levels of symbolic links"},
        {"a name past the file system's limit",
         [](const TempDir& d) { return d.File(std::string(300, 'n') + ".png"); }, "File name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string name = c.Prepare(dir);
        // Taken after Prepare, whose own folders and links belong to the expected state.
        const auto before = testsupport::ListDir(dir.Path());
        EXPECT_EQ(SaveError(name, *image, c.InChild), CreateError(name, c.Reason));
        EXPECT_EQ(testsupport::ListDir(dir.Path()), before) << "nothing is left behind";
    }
}

// A full device refuses a write: a write error naming the file and the system's reason, the
// old file kept, no temporary left. /dev/full is written in place; a regular file is met at a file size limit, which
// fails the write the way a full disk does.
TEST_F(AppRobustness, AFullDeviceIsAWriteErrorNamingTheFile) {
    // Size 48 instead of the small composition, since the encoded picture has to be larger than
    // the 512 bytes allowed below for the write to fail.
    auto image = ComposeTextImage("Ab", Font("48"), false);
    // The device does not exist on every system, so this half is left out where it is missing.
    if (testsupport::FileExists("/dev/full")) {
        EXPECT_EQ(SaveError("/dev/full", *image),
                  "Cannot write file \"/dev/full\". No space left on device.");
    }
    TempDir dir;
    const std::string name = dir.File("keep.png");
    WriteFileBytes(name, kOldContent);
    // Runs in the child before the save. Going past the limit raises SIGXFSZ, which by default
    // ends the process; with the signal ignored, the write returns an error that can be reported.
    const auto limited = [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{512, 512};
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
    EXPECT_EQ(SaveError(name, *image, limited), "Cannot write file \"" + name + "\". File too large.");
    // The old bytes are still whole although the write failed part of the way, and the listing
    // below shows that no second file stayed beside them.
    EXPECT_EQ(ReadFileBytes(name), kOldContent);
    EXPECT_EQ(testsupport::ListDir(dir.Path()), (std::vector<std::string>{"keep.png"}));
}

TEST_F(AppRobustness, ALinkedNameReplacesTheFileItPointsTo) {
    auto image = SmallComposition();
    TempDir dir;
    ::mkdir(dir.File("real").c_str(), 0755);
    const std::string target = dir.File("real/picture.png");
    WriteFileBytes(target, kOldContent);
    const std::string link = dir.File("link.png");
    // The target is relative, so it counts from the folder that holds the link, not from the
    // working directory. A save that resolved it from elsewhere would miss real/picture.png.
    ASSERT_EQ(::symlink("real/picture.png", link.c_str()), 0);

    EXPECT_EQ(SaveError(link, *image), "");
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report the regular file, hiding
    // whether the link had been replaced.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    testsupport::PngRgba rgba;
    std::string error;
    // Reads the target by its own name, so a picture written over the link would not pass: the
    // target would still hold the old bytes, which do not decode.
    ASSERT_TRUE(testsupport::DecodePngRgba(ReadFileBytes(target), rgba, error)) << error;
    EXPECT_EQ(rgba.Width, static_cast<uint32_t>(image->Width()));
    EXPECT_EQ(testsupport::ListDir(dir.File("real")), (std::vector<std::string>{"picture.png"}));
}

}  // namespace
