// LoadRaster and SaveRaster: names, extensions and the two file dialogs.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "RasterFormat.h"
#include "RasterIO.h"
#include "TifFormat.h"
#include "TestSupport.h"
#include "UiServices.h"

using namespace testsupport;

namespace {
// Tests LoadRaster and SaveRaster from the caller's side, on files in a temporary directory. With
// a name given, its extension picks the codec; with null, a file dialog supplies the path, and a
// recorder placed in the UI services answers that dialog and notes what it offered. Pictures go
// out through a save and come back through a load to be compared as RGB, or the saved bytes are
// held against the codec's own output. The installed UI services are shared state, so a test that
// swaps them has to put the previous ones back.
CRaster Picture()
{
    CRaster r;
    EXPECT_EQ(1, r.SetDimensions(4, 3, 24, 1));
    for (DWORD i = 0; i < r.m_nImageSize; ++i)
        r.m_pBits[i] = BYTE(i * 7);
    return r;
}

// Answers every file dialog with the next of the given paths.
class DialogRecorder : public CHeadlessUiServices {
public:
    // The path is copied before an answer overwrites it, so it shows what the dialog offered on
    // opening. The pointer is followed after the call has returned, which relies on the dialogs
    // living on between calls.
    struct Shown {
        CFileDialog* dialog;
        std::string pathBefore;
    };
    int RunFileDialog(CFileDialog& dialog) override
    {
        // Recorded before the answers are looked at, so a cancelled dialog counts as shown too.
        m_shown.push_back({&dialog, dialog.m_strPath});
        if (m_answers.empty())
            return IDCANCEL;
        dialog.m_strPath = m_answers.front();
        m_answers.erase(m_answers.begin());
        return IDOK;
    }
    std::vector<std::string> m_answers;
    std::vector<Shown> m_shown;
};

// The destructor also runs when a fatal assertion leaves the test early. Declare this after the
// services object: destruction goes in reverse order, so the old services are back before the new
// ones die.
struct InstallServices {
    explicit InstallServices(IUiServices* s) : previous(SetUiServices(s)) {}
    ~InstallServices() { SetUiServices(previous); }
    IUiServices* previous;
};
} // namespace

TEST(EntryPoints, ExtensionsInAnyCaseSelectTheCodec)
{
    TempDir dir;
    CRaster src = Picture();
    // The name d.x.bMp holds two dots, so the part after the last one has to decide.
    for (const char* name : {"a.bmp", "b.BMP", "c.Bmp", "d.x.bMp"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(1, SaveRaster(src, dir.File(name).c_str()));
        CRaster back;
        ASSERT_EQ(1, LoadRaster(back, dir.File(name).c_str()));
        EXPECT_EQ(ToRgb(src), ToRgb(back));
    }
}

TEST(EntryPoints, NamesWithoutACodecTouchNothing)
{
    TempDir dir;
    CRaster src = Picture();
    // The bare word bmp would name a codec to CreateCodec, but here it is a file name behind a
    // directory and has no extension. In dir.bmp/inner the dot belongs to the directory and does
    // not count.
    for (const char* name : {"noext", "bmp", "file.txt", "trailing.", "dir.bmp/inner"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.File(name);
        EXPECT_EQ(0, SaveRaster(src, path.c_str()));
        EXPECT_FALSE(std::filesystem::exists(path));
        CRaster back;
        EXPECT_EQ(0, LoadRaster(back, path.c_str()));
        EXPECT_TRUE(back.IsEmpty());
    }
    CRaster back;
    // These names do have a codec, so the zeros come from the file system: a file that is not
    // there and a directory that is not there.
    EXPECT_EQ(0, LoadRaster(back, dir.File("missing.bmp").c_str()));
    EXPECT_EQ(0, SaveRaster(src, dir.File("no/such/dir/x.bmp").c_str()));
}

TEST(EntryPoints, HeadlessDialogsAreCancelled)
{
    CRaster r = Picture();
    EXPECT_EQ(0, LoadRaster(r, nullptr));
    EXPECT_EQ(0, SaveRaster(r, nullptr));
}

TEST(EntryPoints, EachDirectionKeepsItsOwnDialog)
{
    TempDir dir;
    DialogRecorder ui;
    InstallServices installed(&ui);
    const std::string first = dir.File("first.bmp"), second = dir.File("second.bmp");
    CRaster src = Picture();
    // Each dialog uses up one answer, so these two feed the two saves and leave the list empty.
    ui.m_answers = {first, second};
    ASSERT_EQ(1, SaveRaster(src, nullptr));
    ASSERT_EQ(1, SaveRaster(src, nullptr));
    ui.m_answers = {first};
    CRaster back;
    ASSERT_EQ(1, LoadRaster(back, nullptr));
    EXPECT_EQ(ToRgb(src), ToRgb(back));
    EXPECT_EQ(0, LoadRaster(back, nullptr)) << "cancelled";
    EXPECT_EQ(1, LoadRaster(back, first.c_str())) << "a name given shows no dialog";

    // Two saves and two loads with a null name make four; the load by name adds none. Entries 0
    // and 1 are therefore the saves, 2 and 3 the loads, the last one cancelled.
    ASSERT_EQ(4u, ui.m_shown.size());
    CFileDialog* save = ui.m_shown[0].dialog;
    CFileDialog* load = ui.m_shown[2].dialog;
    EXPECT_EQ(save, ui.m_shown[1].dialog);
    EXPECT_EQ(load, ui.m_shown[3].dialog);
    EXPECT_NE(save, load);
    EXPECT_EQ(first, ui.m_shown[1].pathBefore) << "the save dialog offers the last choice";
    EXPECT_EQ(first, ui.m_shown[3].pathBefore) << "the load dialog offers the last choice";

    EXPECT_FALSE(save->m_bOpenFileDialog);
    EXPECT_TRUE(load->m_bOpenFileDialog);
    for (CFileDialog* d : {save, load}) {
        EXPECT_EQ("JPG", d->m_strDefExt);
        EXPECT_EQ(1, d->m_nFilterIndex) << "JPEG is offered first";
        EXPECT_EQ(kRasterFileFilter, d->m_strFilter);
    }
    EXPECT_EQ(OFN_OVERWRITEPROMPT, save->m_dwFlags);
    EXPECT_EQ(OFN_HIDEREADONLY, load->m_dwFlags);
    EXPECT_EQ(std::string("JPEG Files (*.JPG)|*.JPG|TIFF Files (*.TIF)|*.TIF|Bitmap Files (*.BMP)|*.BMP|"
                          "Paint Brush Files (*.PCX)|*.PCX|GIF Files (*.GIF)|*.GIF|Portable binary bitmap "
                          "(*.PBM)|*.PBM|Portable grey bitmap (*.PGM)|*.PGM|Portable RGB bitmap (*.PPM)|*.PPM|"
                          "PNG Files (*.PNG)|*.PNG|WebP Files (*.WEBP)|*.WEBP|HEIC Files (*.HEIC)|*.HEIC|"
                          "AVIF Files (*.AVIF)|*.AVIF|All Files (*.*)|*.*||"),
              kRasterFileFilter);
}

TEST(EntryPoints, SaveUsesTheDefaultFlagsOfTheExtension)
{
    // SaveRaster writes exactly what the codec writes with the factory's flags.
    TempDir dir;
    CRaster grey;
    ASSERT_EQ(1, grey.SetDimensions(6, 4, 8, 1));
    for (DWORD i = 0; i < grey.m_nImageSize; ++i)
        grey.m_pBits[i] = BYTE(i * 9);
    CRaster colour = Picture();
    struct Case {
        const char* name;
        CRaster* raster;
        DWORD flags;
    };
    // The flags are spelled out rather than asked of the factory, so a changed default that alters
    // the output shows up as different bytes.
    const Case cases[] = {
        {"a.jpeg", &colour, 0x40000064},
        {"b.tif", &grey, 1},
        {"c.gif", &grey, 0},
        {"d.pcx", &grey, 1},
        {"e.pgm", &grey, 0},
        {"f.bmp", &grey, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string viaSave = dir.File(c.name), direct = dir.File(std::string("direct-") + c.name);
        ASSERT_EQ(1, SaveRaster(*c.raster, viaSave.c_str()));
        std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(c.name));
        ASSERT_NE(nullptr, codec);
        CRasterFile file(direct);
        ASSERT_EQ(1, codec->Write(&file, *c.raster, c.flags));
        // The two files have different names, so equal bytes also mean that the name does not get
        // into the data.
        EXPECT_EQ(ReadFileBytes(direct), ReadFileBytes(viaSave));
        CRaster back;
        EXPECT_EQ(1, LoadRaster(back, viaSave.c_str()));
        EXPECT_EQ(c.raster->m_nWidth, back.m_nWidth);
    }
}

TEST(EntryPoints, AStandInStreamGivesCodecsTheTargetsName)
{
    // What a codec says about the file names the target, not the scratch file
    // written in its stead.
    struct Boxes : CHeadlessUiServices {
        int MessageBox(const char* text, const char* caption, UINT) override
        {
            m_texts.push_back(std::string(caption) + ": " + text);
            return IDOK;
        }
        std::vector<std::string> m_texts;
    } boxes;
    InstallServices install(&boxes);
    TempDir dir;
    CRaster src = Picture();
    const std::string target = dir.File("t.tif"), scratch = dir.File(".t.tif-Ab12Cd");
    CRasterStandInFile stream(target, scratch);
    // A compression that the TIFF writer does not know: it says so and writes
    // the file uncompressed, at the scratch path.
    EXPECT_EQ(1, CTifFormat().Write(&stream, src, 999));
    // Without this check the loop would pass on an empty list and prove nothing.
    ASSERT_FALSE(boxes.m_texts.empty());
    for (const std::string& text : boxes.m_texts) {
        // The scratch path has a dot between the directory and t.tif, so it does not contain the
        // target path and cannot satisfy this check by accident.
        EXPECT_NE(std::string::npos, text.find(target)) << text;
        EXPECT_EQ(std::string::npos, text.find(".t.tif-")) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(target));
    CRaster back;
    const std::vector<uint8_t> written = ReadFileBytes(scratch);
    ASSERT_EQ(1, CTifFormat().Read(back, written.data(), DWORD(written.size())));
    EXPECT_EQ(ToRgb(src), ToRgb(back));
}
