// Opening and saving pictures: File Open through its key, the command line,
// failures that change nothing, depths other than 24 bits, Save and Save As.
#include <filesystem>

#include "EditorFixture.h"
#include "RasterIO.h"
#include "SvgPicture.h"
#include "resource.h"

namespace fs = std::filesystem;

namespace {
// The first line of the messages; the tests leave the text after it open.
constexpr const char* kCannotOpen = "파일을 열 수 없음";
constexpr const char* kCannotSave = "파일을 저장할 수 없음";
} // namespace

TEST_F(EditorTest, CtrlOOpensThroughTheDocumentWithoutPointsAndNamesTheCaption)
{
    Start();
    // Three clicks before any picture is open: they must neither bring up a question about saving
    // nor survive into the new picture.
    Click(30, 30);
    Click(60, 30);
    Click(40, 60);
    // Queues the name that the next file dialog returns.
    m_ui.choices = {HalvesPicture()};
    Key(Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(m_ui.dialogs.size(), 1u);
    // The document's own dialog: open mode, the picture types offered, every
    // file listed at first.
    EXPECT_TRUE(m_ui.dialogs[0].open);
    EXPECT_EQ(m_ui.dialogs[0].flags, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    EXPECT_EQ(m_ui.dialogs[0].filter, kRasterFileFilter);
    auto types = CFileDialog::ParseFilter(kRasterFileFilter);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back().description, "All Files (*.*)");
    // The index counts from 1, so the number of types is the last entry.
    EXPECT_EQ(m_ui.dialogs[0].filterIndex, int(types.size())) << "All Files";
    EXPECT_TRUE(m_ui.messages.empty()) << "clicks without a picture leave nothing to save";
    EXPECT_EQ(m_doc->m_Source.m_nWidth, 200);
    // With no points there are no triangles to paint, so the display is the plain picture.
    EXPECT_TRUE(SamePixels(m_doc->m_Display, m_doc->m_Source));
    EXPECT_EQ(m_frame->GetWindowText(), "halves.bmp - Trimosaic");
    // Were the path set to the picture, a plain Save would write the mosaic over it without
    // asking.
    EXPECT_EQ(m_doc->GetPathName(), "") << "the picture is not where the mosaic is saved";
    EXPECT_TRUE(m_view->Points().empty()) << "a new picture starts without points";
    EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Source));
    ASSERT_EQ(m_app->GetRecentFiles().size(), 1u);
}

TEST_F(EditorTest, OpenThatFailsShowsTheMessageAndChangesNothing)
{
    Start({HalvesPicture()});
    // Three points paint a triangle, so the display differs from the source and an accidental
    // reset would show.
    for (auto [x, y] : {std::pair{10, 10}, {190, 10}, {100, 90}})
        Click(x, y);
    // Copies taken before the failures, as the document's own rasters are what a failed open might
    // disturb.
    CRaster source(m_doc->m_Source), display(m_doc->m_Display);
    auto points = m_view->Points();

    std::string garbage = m_dir.File("garbage.bmp");
    testsupport::WriteFileBytes(garbage, std::vector<uint8_t>(300, 'x'));
    // Names without a known extension open by their content, so these hold none.
    std::string noExtension = m_dir.File("picture");
    testsupport::WriteFileBytes(noExtension, std::vector<uint8_t>(300, 'x'));
    std::string unknown = m_dir.File("picture.xyz");
    testsupport::WriteFileBytes(unknown, std::vector<uint8_t>(300, 'y'));
    // A known ending with wrong content, no ending, an unknown ending and a file that does not
    // exist.
    const std::string bad[] = {garbage, noExtension, unknown, m_dir.File("missing.bmp")};
    for (const std::string& name : bad) {
        m_ui.messages.clear();
        m_ui.choices = {name};
        Key(Qt::Key_O, Qt::ControlModifier);
        // The mosaic is unsaved at this point, yet the failure is the only message: no question
        // about saving comes up for a picture that cannot be opened.
        ASSERT_EQ(m_ui.messages.size(), 1u) << name;
        EXPECT_TRUE(m_ui.messages[0].text.starts_with(std::string(kCannotOpen) + "\n")) << m_ui.messages[0].text;
        EXPECT_EQ(m_ui.messages[0].caption, "Trimosaic");
        EXPECT_EQ(m_ui.messages[0].type, MB_OK | MB_ICONEXCLAMATION);
        EXPECT_TRUE(SamePixels(m_doc->m_Source, source)) << name;
        EXPECT_TRUE(SamePixels(m_doc->m_Display, display)) << name;
        EXPECT_EQ(m_view->Points(), points);
    }
    // Cancelling says nothing and changes nothing.
    m_ui.messages.clear();
    // An empty name stands for Cancel.
    m_ui.choices = {""};
    Key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_TRUE(SamePixels(m_doc->m_Display, display));
}

TEST_F(EditorTest, CtrlNKeepsPictureAndPointsAndRetitles)
{
    std::string picture = HalvesPicture();
    Start({picture});
    EXPECT_EQ(m_doc->GetTitle(), "halves.bmp");
    EXPECT_EQ(m_frame->GetWindowText(), "halves.bmp - Trimosaic");
    Click(10, 10);
    Click(190, 10);
    Click(100, 90);
    CRaster display(m_doc->m_Display);
    // Answers the question about saving with No, so the command goes on without a save dialog.
    m_ui.answers = {IDNO};
    Key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(m_ui.messages.size(), 1u) << "the mosaic is offered for saving first";
    EXPECT_EQ(m_doc->GetTitle(), "제목없음");
    EXPECT_EQ(m_frame->GetWindowText(), "제목없음 - Trimosaic");
    EXPECT_EQ(m_doc->GetPathName(), "");
    // Only the title and path start afresh; the painted picture, its source and the three points
    // stay.
    EXPECT_TRUE(SamePixels(m_doc->m_Display, display));
    EXPECT_EQ(m_doc->m_Source.m_nWidth, 200);
    EXPECT_EQ(m_view->Points().size(), 3u);
}

TEST_F(EditorTest, CommandLinePictureOpensAndNamesTheCaptionButNotTheSaveTarget)
{
    std::string picture = HalvesPicture();
    Start({picture});
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_EQ(m_frame->GetWindowText(), "halves.bmp - Trimosaic");
    EXPECT_EQ(m_doc->GetPathName(), "");
    // The picture's own path is kept apart from the save path, and made absolute.
    EXPECT_EQ(m_doc->m_strPicturePath, fs::absolute(picture).string());
    ASSERT_EQ(m_doc->m_Source.m_nWidth, 200);
    EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Source));
}

TEST_F(EditorTest, CommandLineNameThatCannotOpenStartsWithoutAPicture)
{
    Start({m_dir.File("missing.bmp")});
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_TRUE(m_ui.messages[0].text.starts_with(std::string(kCannotOpen) + "\n")) << m_ui.messages[0].text;
    // The failed name leaves an empty document and a window in normal use, not an exit.
    EXPECT_TRUE(m_doc->m_Source.IsEmpty());
    EXPECT_EQ(m_frame->GetWindowText(), "제목없음 - Trimosaic");
    EXPECT_TRUE(m_frame->GetWidget()->isVisible());
}

TEST_F(EditorTest, PicturesOfOtherDepthsOpenAs24Bits)
{
    Start();
    struct DepthCase {
        int bits;
        const char* name;
    };
    // The ending of each name chooses the format written, so the 8-bit case runs once as a bitmap
    // with a palette and once as a grey map.
    for (const DepthCase& c : {DepthCase{1, "one.bmp"}, {4, "four.bmp"}, {8, "eight.bmp"}, {8, "grey.pgm"}}) {
        CRaster palette;
        ASSERT_TRUE(palette.SetDimensions(40, 30, c.bits, 1));
        int colours = 1 << c.bits;
        // Colours that are not grey, so a palette read in the wrong order shows. The green value
        // wraps at 256: entry 37 gets 259 - 256 = 3.
        for (int i = 0; i < colours; ++i)
            palette.m_Palette[i] = RGBQUAD{BYTE(i * 255 / (colours - 1)), BYTE(i * 7), BYTE(255 - i), 0};
        // A .pgm stores grey levels and no palette, so its colours have to be the grey ramp to
        // survive the saving.
        if (std::string(c.name).ends_with(".pgm"))
            for (int i = 0; i < colours; ++i)
                palette.m_Palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                palette.SetPixelIndex(x, y, DWORD((x + 3 * y) % colours));
        std::string path = m_dir.File(c.name);
        ASSERT_TRUE(SaveRaster(palette, path.c_str())) << c.name;

        m_ui.choices = {path};
        m_frame->RunCommand(ID_FILE_OPEN);
        ASSERT_TRUE(m_ui.messages.empty()) << c.name;
        ASSERT_EQ(m_doc->m_Source.m_nBitCount, 24) << c.name;
        EXPECT_EQ(m_doc->m_Display.m_nBitCount, 24);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                // The expected colour comes from the palette in memory through the same index
                // formula that filled the raster.
                RGBQUAD q = palette.m_Palette[(x + 3 * y) % colours];
                ASSERT_EQ(PixelOf(m_doc->m_Source, x, y), (Colour{q.rgbRed, q.rgbGreen, q.rgbBlue}))
                    << c.name << " at " << x << ", " << y;
            }
    }
    // The mosaic works on them.
    m_frame->RunCommand(ID_CLEAR_ALL);
    // The three points lie inside the 40 x 30 picture, and their triangle must change the display.
    for (auto [x, y] : {std::pair{1, 1}, {38, 2}, {20, 28}})
        Click(x, y);
    EXPECT_FALSE(SamePixels(m_doc->m_Display, m_doc->m_Source));
}

TEST_F(EditorTest, SaveStoresTheMosaicAndNamesTheDocument)
{
    Start();
    m_ui.choices = {HalvesPicture()};
    m_frame->RunCommand(ID_FILE_OPEN);
    for (auto [x, y] : {std::pair{10, 10}, {190, 10}, {100, 90}})
        Click(x, y);

    std::string out = m_dir.File("mosaic.bmp");
    m_ui.choices = {out};
    Key(Qt::Key_S, Qt::ControlModifier);
    // The first dialog was File Open, so the save dialog is the second.
    ASSERT_EQ(m_ui.dialogs.size(), 2u);
    EXPECT_FALSE(m_ui.dialogs[1].open);
    // The picture types, then the vector picture of the triangles, alone and
    // over the picture, then all files.
    std::string filter = kRasterFileFilter;
    // Builds the expected filter by putting the two SVG entries just before "All Files", which
    // stays last.
    filter.insert(filter.find("All Files (*.*)"), "SVG Files (*.SVG)|*.SVG|그림을 포함한 SVG 파일 (*.SVG)|*.SVG|");
    EXPECT_EQ(m_ui.dialogs[1].filter, filter);
    EXPECT_TRUE(m_ui.messages.empty());
    CRaster saved;
    ASSERT_TRUE(LoadRaster(saved, out.c_str()));
    EXPECT_TRUE(SamePixels(saved, m_doc->m_Display));
    EXPECT_EQ(m_doc->GetTitle(), "mosaic.bmp");

    // Once named, Save writes there without asking.
    Click(150, 50);
    // The click before this changes the mosaic, so the file matches the display only if it was
    // really written again.
    Key(Qt::Key_S, Qt::ControlModifier);
    // Still two dialogs: the second save did not ask for a name.
    EXPECT_EQ(m_ui.dialogs.size(), 2u);
    ASSERT_TRUE(LoadRaster(saved, out.c_str()));
    EXPECT_TRUE(SamePixels(saved, m_doc->m_Display));
}

TEST_F(EditorTest, SaveAsSvgWritesTheTrianglesOfThePoints)
{
    Start({HalvesPicture()});
    // Four points in general position, so that no triangle is flat and each one gives a path of
    // its own.
    for (auto [x, y] : {std::pair{10, 10}, {190, 10}, {100, 90}, {20, 80}})
        Click(x, y);
    std::string out = m_dir.File("mosaic.SVG");
    m_ui.choices = {out};
    m_frame->RunCommand(ID_FILE_SAVE_AS);
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_EQ(m_doc->GetTitle(), "mosaic.SVG");
    EXPECT_FALSE(m_doc->IsModified());
    auto bytes = testsupport::ReadFileBytes(out);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\""), std::string::npos) << text;
    size_t paths = 0;
    // Restarts one character past each hit, so every occurrence is counted once and the loop ends
    // when none is left.
    for (size_t at = text.find("<path"); at != std::string::npos; at = text.find("<path", at + 1))
        ++paths;
    EXPECT_EQ(paths, m_view->Triangles().size()) << "one polygon per triangle of four points in general position";
    EXPECT_EQ(text.find("<image"), std::string::npos) << "the triangles alone unless asked";

    // The dialog's second SVG entry puts the picture under them; Ctrl+S keeps that kind.
    auto types = CFileDialog::ParseFilter(m_doc->GetSaveFilter());
    // The index counts from 1 as in the dialog, hence the - 1 below for its entry and - 2 for the
    // plain SVG entry before it.
    ASSERT_GT(m_doc->SvgWithPictureIndex(), 0);
    EXPECT_EQ(types[size_t(m_doc->SvgWithPictureIndex() - 1)].description, "그림을 포함한 SVG 파일 (*.SVG)");
    EXPECT_EQ(types[size_t(m_doc->SvgWithPictureIndex() - 2)].description, "SVG Files (*.SVG)");
    std::string with = m_dir.File("with.svg");
    m_ui.choices = {with};
    // Both SVG entries have the same ending, so the file name cannot tell them apart; the chosen
    // entry has to.
    m_ui.filterChoice = m_doc->SvgWithPictureIndex();
    m_frame->RunCommand(ID_FILE_SAVE_AS);
    auto withBytes = testsupport::ReadFileBytes(with);
    EXPECT_EQ(std::string(withBytes.begin(), withBytes.end()), MosaicSvgWithPicture(m_view->Points(), m_doc->m_Source));
    // A further point changes the triangles, so the comparison after Ctrl+S shows both a fresh
    // write and that the picture is still included.
    Click(150, 50);
    Key(Qt::Key_S, Qt::ControlModifier);
    withBytes = testsupport::ReadFileBytes(with);
    EXPECT_EQ(std::string(withBytes.begin(), withBytes.end()), MosaicSvgWithPicture(m_view->Points(), m_doc->m_Source));
}

TEST_F(EditorTest, SaveAsThatCannotWriteShowsTheMessageAndChangesNothing)
{
    std::string picture = HalvesPicture();
    Start({picture});
    Click(10, 10);
    // The bytes of the opened picture, to show at the end that no failed save touched it.
    auto before = testsupport::ReadFileBytes(picture);
    std::string unknownType = m_dir.File("mosaic.xyz");
    // A folder that does not exist, an ending no format has, and no ending at all.
    const std::string bad[] = {m_dir.File("no/such/folder/mosaic.bmp"), unknownType, m_dir.File("noextension")};
    for (const std::string& name : bad) {
        m_ui.messages.clear();
        m_ui.choices = {name};
        m_frame->RunCommand(ID_FILE_SAVE_AS);
        ASSERT_EQ(m_ui.messages.size(), 1u) << name;
        EXPECT_TRUE(m_ui.messages[0].text.starts_with(std::string(kCannotSave) + "\n")) << m_ui.messages[0].text;
        // Neither a file nor a new title may come out of a failed save.
        EXPECT_FALSE(fs::exists(name)) << name;
        EXPECT_EQ(m_doc->GetTitle(), "halves.bmp");
    }
    // Nothing half-written is left behind.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(m_dir.Path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(testsupport::ReadFileBytes(picture), before);
}

TEST(ConvertTo24Bits, DirectColourDepths)
{
    struct Case {
        int bits;
        std::vector<BYTE> row; // two pixels as stored
        Colour first, second;
    };
    // The 16-bit words are stored low byte first: 0x21, 0x84 is 0x8421, with red 16, green 33 and
    // blue 1. Repeating the top bits below widens them to 8 bits: 16 becomes 128 + 4 = 132, 33
    // becomes 132 + 2 = 134 and 1 becomes 8. The fourth byte of a 32-bit pixel, 99 here, must have
    // no effect.
    const Case cases[] = {
        // 5-6-5 words: full red, full green; then a mid blue and a mix.
        {16, {0x00, 0xF8, 0xE0, 0x07}, {255, 0, 0}, {0, 255, 0}},
        {16, {0x10, 0x00, 0x21, 0x84}, {0, 0, 132}, {132, 134, 8}},
        // Blue, green, red, unused.
        {32, {10, 20, 30, 99, 200, 100, 50, 0}, {30, 20, 10}, {50, 100, 200}},
    };
    for (const Case& c : cases) {
        CRaster raster;
        ASSERT_TRUE(raster.SetDimensions(2, 1, c.bits, 1));
        // Two pixels take 4 bytes at 16 bits and 8 at 32 bits, so each case's bytes fill its row's
        // pixels exactly.
        std::memcpy(raster.GetRow(0), c.row.data(), c.row.size());
        CRaster out;
        ASSERT_TRUE(ConvertTo24Bits(raster, out)) << c.bits;
        EXPECT_EQ(out.m_nBitCount, 24);
        EXPECT_EQ(PixelOf(out, 0, 0), c.first) << c.bits;
        EXPECT_EQ(PixelOf(out, 1, 0), c.second) << c.bits;
    }
    CRaster empty, out;
    // A raster without dimensions is refused, not turned into an empty 24-bit one.
    EXPECT_FALSE(ConvertTo24Bits(empty, out));
}
