// Tests of assignment between persistent objects, the graphic base class's file calls and
// the picture registry.
#include <gtest/gtest.h>

#include "platform/Graphics.h"
#include "support/TestSupport.h"

namespace {

class Widget : public TPersistent {
public:
    std::string ClassName() const override { return "TWidget"; }
};

class Gadget : public TPersistent {
public:
    std::string ClassName() const override { return "TGadget"; }
};

TEST(PersistentTest, AssignErrorsNameBothClasses) {
    Widget w;
    Gadget g;
    // Yields the text of the conversion error, or "no error" when nothing is thrown, so a silent
    // success fails the comparison. An exception of another type passes through and fails the
    // test.
    const auto message = [](auto&& action) {
        try {
            action();
        } catch (const EConvertError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { w.Assign(nullptr); }), "Cannot assign a nil to a TWidget");
    EXPECT_EQ(message([&] { w.Assign(&g); }), "Cannot assign a TGadget to a TWidget");
    // AssignTo runs from source to destination, so g is still the source here and the text matches
    // that of w.Assign(&g).
    EXPECT_EQ(message([&] { g.AssignTo(&w); }), "Cannot assign a TGadget to a TWidget");
    EXPECT_EQ(message([&] { g.AssignTo(nullptr); }), "Cannot assign a TGadget to a nil");
}

TEST(GraphicTest, SetTransparentSignalsOnlyAChange) {
    TBitmap b;
    int changes = 0;
    b.SetOnChange([&](TObject* sender) {
        EXPECT_EQ(sender, &b);
        ++changes;
    });
    // A new bitmap is already not transparent, so this call changes nothing and must neither
    // signal nor mark it modified.
    b.SetTransparent(false);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(b.Modified);
    b.SetTransparent(true);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(b.Transparent());
    EXPECT_TRUE(b.Modified);
}

TEST(GraphicTest, SaveToFileAndLoadFromFile) {
    testsupport::TempDir dir;
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(3, 2);
    // At 3 bytes a pixel, byte 4 is the middle byte of pixel 1 (3 * 1 + 1). Row 1 rather than row
    // 0 also shows that the rows come back in their order.
    b.ScanLine(1)[4] = 0x42;
    const std::string name = dir.File("pic.bmp");
    b.SaveToFile(name);
    TBitmap loaded;
    loaded.LoadFromFile(name);
    EXPECT_EQ(loaded.Width(), 3);
    EXPECT_EQ(loaded.ScanLine(1)[4], 0x42);
    EXPECT_THROW(loaded.LoadFromFile(dir.File("none.bmp")), EFOpenError);
    // The failed open must leave the picture loaded before it in place.
    EXPECT_EQ(loaded.Width(), 3);
}

// A graphic class of the test, loading files that hold one byte: its width.
class ByteGraphic : public TBitmap {
public:
    std::string ClassName() const override { return "TByteGraphic"; }
    void LoadFromStream(TStream& Stream) override {
        // Signalled before the read, so one load gives exactly one progress call.
        if (OnProgress()) OnProgress()(this, psStarting, 0, false, TRect{}, "");
        uint8_t width = 0;
        // An empty file throws here, before SetSize is reached.
        Stream.ReadBuffer(&width, 1);
        SetSize(width, 1);
    }
    // The caller owns the new object. The address of this function also identifies the class when
    // it is looked up or unregistered.
    static TGraphic* Make() { return new ByteGraphic; }
};

TGraphic* MakeBitmap() { return new TBitmap; }

// The smallest graphic that is not a bitmap.
class NotABitmap : public TGraphic {
public:
    void Draw(TCanvas&, const TRect&) override {}
    bool GetEmpty() const override { return true; }
    int32_t GetWidth() const override { return 0; }
    void SetWidth(int32_t) override {}
    int32_t GetHeight() const override { return 0; }
    void SetHeight(int32_t) override {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream& Stream) override { Stream.WriteBuffer("NB", 2); }
};

// Registers the test's classes and removes them again.
class PictureTest : public testing::Test {
protected:
    // Two extensions in different case share one maker, so the tests can check both case-blind
    // lookup and removal of every entry of a class.
    void SetUp() override {
        TPicture::RegisterFileFormat("byt", "Byte graphic", &ByteGraphic::Make);
        TPicture::RegisterFileFormat("BYX", "Byte graphic", &ByteGraphic::Make);
    }
    void TearDown() override {
        TPicture::UnregisterGraphicClass(&ByteGraphic::Make);
        // Removed for every test, even those that never registered it, so a test that stops early
        // leaves nothing for the next one.
        TPicture::UnregisterGraphicClass(&MakeBitmap);
    }
    testsupport::TempDir dir_;
};

TEST_F(PictureTest, RegistryFindsExtensionsInAnyCase) {
    EXPECT_EQ(TPicture::FindFileFormat("byt"), &ByteGraphic::Make);
    EXPECT_EQ(TPicture::FindFileFormat("BYT"), &ByteGraphic::Make);
    EXPECT_EQ(TPicture::FindFileFormat("byx"), &ByteGraphic::Make);
    EXPECT_EQ(TPicture::FindFileFormat(".byt"), nullptr);  // without the dot
    EXPECT_EQ(TPicture::FindFileFormat("zzz"), nullptr);
}

TEST_F(PictureTest, LaterRegistrationWinsAndUnregisterRemovesAllEntries) {
    // Differs from the fixture's "byt" only in case, yet takes its place.
    TPicture::RegisterFileFormat("Byt", "Plain bitmap", &MakeBitmap);
    EXPECT_EQ(TPicture::FindFileFormat("byt"), &MakeBitmap);
    TPicture::UnregisterGraphicClass(&MakeBitmap);
    EXPECT_EQ(TPicture::FindFileFormat("byt"), nullptr);  // not back to the earlier one
    EXPECT_EQ(TPicture::FindFileFormat("byx"), &ByteGraphic::Make);
    TPicture::UnregisterGraphicClass(&ByteGraphic::Make);
    EXPECT_EQ(TPicture::FindFileFormat("byx"), nullptr);
}

TEST_F(PictureTest, LoadFromFilePicksTheClassByExtension) {
    const std::string name = dir_.File("five.ByT");
    testsupport::WriteFileBytes(name, {5});
    TPicture picture;
    int changes = 0;
    picture.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &picture);
        ++changes;
    };
    int progress = 0;
    picture.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
        ++progress;
    };
    picture.LoadFromFile(name);
    ASSERT_NE(dynamic_cast<ByteGraphic*>(picture.Graphic()), nullptr);
    EXPECT_EQ(picture.Graphic()->Width(), 5);
    // Sizing the graphic during the load must not add signals of its own: the whole load counts as
    // one change.
    EXPECT_EQ(changes, 1);
    // The handler set on the picture has to reach the new graphic before its stream is read, since
    // ByteGraphic signals only at the start.
    EXPECT_EQ(progress, 1);
    // Later changes of the graphic are the picture's changes too.
    picture.Graphic()->SetTransparent(true);
    EXPECT_EQ(changes, 2);
}

TEST_F(PictureTest, ErrorsLeaveThePictureUnchanged) {
    TPicture picture;
    TBitmap& bitmap = picture.Bitmap();
    bitmap.SetSize(2, 2);
    const TGraphic* before = picture.Graphic();
    int changes = 0;
    // Set after the bitmap is made and sized, so only changes caused by the failing loads would
    // count.
    picture.OnChange = [&](TObject*) { ++changes; };

    const auto message = [&](const std::string& name) {
        try {
            picture.LoadFromFile(name);
        } catch (const Exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message(dir_.File("a.xyz")), "Unknown picture file extension (.xyz)");
    // Lookup ignores case, but the message repeats the extension as written.
    EXPECT_EQ(message(dir_.File("a.Xyz")), "Unknown picture file extension (.Xyz)");
    EXPECT_EQ(message(dir_.File("noextension")), "Unknown picture file extension (.)");
    // A dot in a folder name does not start an extension.
    EXPECT_EQ(message(dir_.File("dotted.folder/noextension")), "Unknown picture file extension (.)");
    const std::string empty = dir_.File("empty.byt");
    testsupport::WriteFileBytes(empty, {});
    // The class is found and its load begins, then the read fails; the half-loaded graphic must
    // not replace the current one.
    EXPECT_EQ(message(empty), "Stream read error");
    EXPECT_NE(message(dir_.File("missing.byt")).find("Cannot open file"), std::string::npos);
    EXPECT_EQ(picture.Graphic(), before);
    EXPECT_EQ(picture.Graphic()->Width(), 2);
    EXPECT_EQ(changes, 0);
}

TEST_F(PictureTest, BitmapReplacesOtherGraphics) {
    TPicture picture;
    EXPECT_EQ(picture.Graphic(), nullptr);
    picture.SetGraphic(std::make_unique<NotABitmap>());
    // The fixture registers no "nb" extension: saving uses the graphic held, whatever the file is
    // called.
    picture.SaveToFile(dir_.File("x.nb"));
    EXPECT_EQ(testsupport::ReadFileBytes(dir_.File("x.nb")), (std::vector<uint8_t>{'N', 'B'}));
    // Asking for a bitmap while another kind of graphic is held puts a new, empty bitmap in its
    // place.
    TBitmap& bitmap = picture.Bitmap();
    EXPECT_EQ(picture.Graphic(), &bitmap);
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(&picture.Bitmap(), &bitmap);  // kept once it is a bitmap
}

}  // namespace
