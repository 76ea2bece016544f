// Photos as cameras write them: opened upright by every route, their profile,
// EXIF and XMP written with the mosaic, their colours shown as the profile
// says.
#include <filesystem>
#include <fstream>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "EditorFixture.h"
#include "Clipboard.h"
#include "RasterIO.h"
#include "RasterMetadata.h"
#include "resource.h"

using testsupport::MakeOrientedPictures;
using testsupport::ParsePnm;
using testsupport::PillowPython;
using testsupport::ReadFileBytes;
using testsupport::Rgb;
using testsupport::Shell;

namespace {
// Run as a separate process, so the render tests go through the command line instead of the window
// the fixture opens.
std::string Program() { return testsupport::BinaryDir() + "/bin/trimosaic"; }

// Expects the upright reference beside the picture, named by adding to the whole file name:
// oriented-6.jpg is checked against oriented-6.jpg.upright.ppm. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value, so a missing reference is recorded as
// a failure and the function still returns a raster.
CRaster ReadUpright(const std::string& file)
{
    Rgb rgb;
    EXPECT_TRUE(ParsePnm(ReadFileBytes(file + ".upright.ppm"), rgb)) << file;
    CRaster r;
    EXPECT_TRUE(r.SetDimensions(rgb.width, rgb.height, 24, 1));
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x) {
            // The PPM's pixels are packed with no padding between rows, three bytes each: with a
            // width of 5, the pixel at x 2, y 1 starts at byte (1 * 5 + 2) * 3 = 21. The raster's
            // rows are found through GetRow instead, so no stride is assumed for them.
            const uint8_t* p = &rgb.pixels[size_t(y * rgb.width + x) * 3];
            BYTE* o = r.GetRow(y) + 3 * x;
            // The PPM stores red, green, blue and the raster blue, green, red, so the outer two
            // bytes change places.
            o[0] = p[2], o[1] = p[1], o[2] = p[0];
        }
    return r;
}

const char* const kWideProfile = "/usr/share/color/icc/ghostscript/a98.icc";
} // namespace

TEST_F(EditorTest, EveryOrientationOpensUprightByEveryRoute)
{
    // The sides differ, 9 and 5, so a quarter turn that was missed or made twice shows in the
    // picture's size as well as in its pixels.
    if (!MakeOrientedPictures(m_dir, "jpg", 9, 5))
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    auto file = [&](int n) { return m_dir.File("oriented-" + std::to_string(n) + ".jpg"); };
    // The command line.
    Start({file(6)});
    EXPECT_TRUE(SamePixels(ReadUpright(file(6)), m_doc->m_Source));
    EXPECT_TRUE(SamePixels(m_doc->m_Source, m_doc->m_Display));
    // Once the pixels are turned, the orientation has to read 1. The old value would have the
    // picture turned again by whatever reads the metadata next.
    EXPECT_EQ(1, m_doc->m_Metadata.GetOrientation());
    // File Open, and the recent-file list's open.
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("orientation " + std::to_string(n));
        m_ui.choices = {file(n)};
        m_frame->RunCommand(ID_FILE_OPEN);
        ASSERT_TRUE(m_ui.messages.empty());
        EXPECT_TRUE(SamePixels(ReadUpright(file(n)), m_doc->m_Source));
        EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Source));
        // 9 - n is never n (6 goes with 3, 8 with 1), so this open always loads a different file
        // from the one just opened through the dialog.
        ASSERT_TRUE(m_doc->OpenPicture(file(9 - n).c_str(), FALSE));
        EXPECT_TRUE(SamePixels(ReadUpright(file(9 - n)), m_doc->m_Source));
    }
}

TEST_F(EditorTest, APastedPhotoFileIsUprightWithItsMetadataAsTheOpenedFile)
{
    if (!MakeOrientedPictures(m_dir, "jpg", 9, 5))
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    const std::string file = m_dir.File("oriented-6.jpg");
    Start({file});
    // Copies, because the paste further down replaces the document's own raster and metadata.
    CRaster opened(m_doc->m_Source);
    CRasterMetadata openedMeta = m_doc->m_Metadata;
    ASSERT_FALSE(openedMeta.m_exif.empty());
    ASSERT_TRUE(SamePixels(ReadUpright(file), opened));
    // A program that copies the photo as it is: the file's bytes, and beside
    // them a bitmap of the stored pixels, sideways.
    CRaster stored;
    ASSERT_EQ(1, LoadRaster(stored, file.c_str()));
    // This form of LoadRaster leaves the pixels as stored. The widths must differ here, or the
    // checks below could not tell which of the two clipboard forms was pasted.
    ASSERT_NE(stored.m_nWidth, opened.m_nWidth);
    std::vector<uint8_t> bytes = ReadFileBytes(file);
    auto* mime = new QMimeData;
    mime->setData("image/jpeg", QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    // QImage does not apply the EXIF orientation when it is constructed from a file name, which is
    // what makes this bitmap the sideways one.
    mime->setImageData(QImage(file.c_str()));
    // The clipboard takes ownership of the mime data, so it is not deleted here and the second
    // paste needs a new object.
    QGuiApplication::clipboard()->setMimeData(mime);
    m_doc->OnNewDocument();
    m_frame->RunCommand(ID_EDIT_PASTE);
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_TRUE(SamePixels(opened, m_doc->m_Source));
    EXPECT_EQ(openedMeta.m_exif, m_doc->m_Metadata.m_exif);
    EXPECT_EQ(openedMeta.m_icc, m_doc->m_Metadata.m_icc);
    EXPECT_EQ(1, m_doc->m_Metadata.GetOrientation());

    // Bytes that no reader takes leave the bitmap beside them to paste.
    mime = new QMimeData;
    mime->setData("image/jpeg", QByteArray("not a picture"));
    mime->setImageData(QImage(file.c_str()));
    QGuiApplication::clipboard()->setMimeData(mime);
    m_doc->SetModifiedFlag(FALSE);
    m_frame->RunCommand(ID_EDIT_PASTE);
    EXPECT_EQ(stored.m_nWidth, m_doc->m_Source.m_nWidth);
    EXPECT_EQ(stored.m_nHeight, m_doc->m_Source.m_nHeight);
    // The metadata of the first paste must not stay behind with a bitmap that brought none.
    EXPECT_TRUE(m_doc->m_Metadata.IsEmpty());
}

TEST_F(EditorTest, RenderTurnsEveryOrientationUprightAsPillowDoes)
{
    if (!MakeOrientedPictures(m_dir, "jpg", 9, 5))
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    // No points: the picture as the mosaic starts from it.
    const std::string none = m_dir.File("none.txt");
    // Creates an empty file and closes it at once. The braces matter: with parentheses the line
    // would declare a stream named none instead of opening the path.
    std::ofstream{none};
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("orientation " + std::to_string(n));
        const std::string in = m_dir.File("oriented-" + std::to_string(n) + ".jpg");
        const std::string out = m_dir.File("render-" + std::to_string(n) + ".png");
        ASSERT_EQ(0,
                  testsupport::Run(Program() + " --render " + Shell(out) + " --points " + Shell(none) + " " + Shell(in))
                      .status);
        CRaster rendered;
        // Loaded without turning anything, so an output that kept the sideways pixels and only
        // carried the orientation along would fail the comparison. PNG is lossless, which allows
        // an exact match.
        ASSERT_EQ(1, LoadRaster(rendered, out.c_str()));
        EXPECT_TRUE(SamePixels(ReadUpright(in), rendered));
    }
}

TEST_F(EditorTest, RenderAndSaveAsWriteTheUprightMosaicWithThePicturesMetadata)
{
    if (!MakeOrientedPictures(m_dir, "jpg", 40, 24))
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    // A camera's picture: orientation 8, a wide-gamut profile, XMP.
    CRaster stored;
    CRasterMetadata meta;
    ASSERT_EQ(1, LoadRaster(stored, m_dir.File("oriented-8.jpg").c_str(), meta));
    ASSERT_EQ(8, meta.GetOrientation());
    // Only the profile and the XMP are replaced. The EXIF loaded from the JPEG stays, and with it
    // orientation 8.
    meta.m_icc = ReadFileBytes(kWideProfile);
    const std::string xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>";
    meta.m_xmp.assign(xmp.begin(), xmp.end());
    const std::string photo = m_dir.File("photo.png");
    // Saves the pixels still sideways beside orientation 8, as a camera would. The expected
    // picture is made separately by turning a copy, so it does not depend on how the program opens
    // the file.
    ASSERT_EQ(1, SaveRaster(stored, photo.c_str(), meta));
    CRaster upright = stored;
    ASSERT_EQ(1, ApplyOrientation(upright, 8));

    const std::string points = m_dir.File("points.txt");
    // One point a line, x before y, in the coordinates of the upright picture. The clicks in the
    // editor below repeat the same four in the same order, so the two results can be compared.
    std::ofstream(points) << "2 2\n20 3\n10 35\n22 22\n";
    for (const char* ext : {"png", "jpg", "webp", "tif"}) {
        SCOPED_TRACE(ext);
        const std::string out = m_dir.File(std::string("render.") + ext);
        ASSERT_EQ(0, testsupport::Run(Program() + " --render " + Shell(out) + " --points " + Shell(points) + " " +
                                      Shell(photo))
                         .status);
        CRaster rendered;
        CRasterMetadata got;
        ASSERT_EQ(1, LoadRaster(rendered, out.c_str(), got));
        // Only the size is compared for every format, since JPEG does not keep exact pixel values.
        // The pixels are compared further down, using the PNG.
        EXPECT_EQ(upright.m_nWidth, rendered.m_nWidth);
        EXPECT_EQ(upright.m_nHeight, rendered.m_nHeight);
        // The profile is empty if its file could not be read. This test then still checks the
        // rest, whereas the next one is skipped.
        if (!meta.m_icc.empty()) {
            EXPECT_EQ(meta.m_icc, got.m_icc);
        }
        EXPECT_EQ(meta.m_xmp, got.m_xmp);
        if (std::string(ext) != "tif") {
            ASSERT_FALSE(got.m_exif.empty());
            // The written pixels are already upright. Carrying over the 8 would make a viewer turn
            // them a second time.
            EXPECT_EQ(1, got.GetOrientation());
        }
    }

    // The editor: the same picture, the same points, Save As.
    Start({photo});
    EXPECT_TRUE(SamePixels(upright, m_doc->m_Source));
    for (auto [x, y] : {std::pair{2, 2}, {20, 3}, {10, 35}, {22, 22}})
        Click(x, y);
    const std::string saved = m_dir.File("saved.png");
    ASSERT_TRUE(m_doc->OnSaveDocument(saved.c_str()));
    CRaster back, rendered;
    CRasterMetadata got;
    ASSERT_EQ(1, LoadRaster(back, saved.c_str(), got));
    ASSERT_EQ(1, LoadRaster(rendered, m_dir.File("render.png").c_str()));
    // render.png was left by the first round of the loop above. The command line and the editor
    // must give the same mosaic, pixel for pixel, from the same picture and points.
    EXPECT_TRUE(SamePixels(rendered, back));
    EXPECT_EQ(meta.m_icc, got.m_icc);
    EXPECT_EQ(1, got.GetOrientation());
    // A pasted picture has no file behind it, and no metadata.
    m_doc->SetModifiedFlag(FALSE);
    ASSERT_TRUE(CopyToClipboard(back));
    m_frame->RunCommand(ID_EDIT_PASTE);
    EXPECT_TRUE(SamePixels(back, m_doc->m_Source));
    EXPECT_TRUE(m_doc->m_Metadata.IsEmpty());
}

TEST_F(EditorTest, AProfilesColoursAreShownWhileThePixelsKeepTheFilesValues)
{
    const std::vector<uint8_t> profile = ReadFileBytes(kWideProfile);
    const std::string py = PillowPython();
    if (profile.empty() || py.empty())
        GTEST_SKIP() << "needs " << kWideProfile << " (ghostscript) and Pillow";
    // The red and green ramps stay in range without wrapping: red ends at 29 * 8 = 232 and green
    // falls to 250 - 19 * 12 = 22. Blue does wrap, as 29 * 19 = 551 gives 39.
    const std::string plain = MakePicture("plain.png", 30, 20, [](int x, int y) {
        return Colour{x * 8, 250 - y * 12, (x * y) % 256};
    });
    CRaster picture;
    ASSERT_EQ(1, LoadRaster(picture, plain.c_str()));
    CRasterMetadata meta;
    meta.m_icc = profile;
    const std::string wide = m_dir.File("wide.png");
    // The same pixel values as plain.png, now with the profile attached, so any difference on the
    // screen comes from the profile alone.
    ASSERT_EQ(1, SaveRaster(picture, wide.c_str(), meta));
    // What lcms2 makes of it through Pillow.
    const std::string expected = m_dir.File("wide.srgb.ppm");
    // The script sits in single quotes for the shell, which pass its line breaks through
    // unchanged, so its own strings use double quotes. Its arguments are, in order, the picture,
    // the profile and the file to write.
    ASSERT_EQ(0, testsupport::Run(py +
                                  " -c 'import sys\nfrom PIL import Image, ImageCms\nim = Image.open(sys.argv[1])\n"
                                  "ImageCms.profileToProfile(im, sys.argv[2], ImageCms.createProfile(\"sRGB\"))"
                                  ".save(sys.argv[3])' " +
                                  Shell(wide) + " " + Shell(kWideProfile) + " " + Shell(expected))
                     .status);
    Rgb srgb;
    ASSERT_TRUE(ParsePnm(ReadFileBytes(expected), srgb));

    Start({wide});
    EXPECT_TRUE(SamePixels(picture, m_doc->m_Source)) << "the file's own values";
    const QImage screen = Screen();
    int differ = 0;
    // Compares screen and picture at equal coordinates, so it relies on the small picture being
    // shown unscaled from the top left corner.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const uint8_t* want = &srgb.pixels[size_t(y * 30 + x) * 3];
            const Colour shown = PixelOf(screen, x, y);
            // The two conversions may round differently, so each channel may be off by one.
            EXPECT_NEAR(want[0], shown.r, 1) << x << "," << y;
            EXPECT_NEAR(want[1], shown.g, 1) << x << "," << y;
            EXPECT_NEAR(want[2], shown.b, 1) << x << "," << y;
            differ += !(shown == PixelOf(picture, x, y));
        }
    // More than half of the 600 pixels must differ from the file's values. Without this, the
    // comparison above would also pass if neither side had converted anything.
    EXPECT_GT(differ, 300) << "a wide-gamut picture looks different on an sRGB screen";
    // The mosaic is made of the file's values, and saved with them.
    Click(1, 1);
    Click(28, 2);
    Click(15, 18);
    const std::string saved = m_dir.File("mosaic.png");
    ASSERT_TRUE(m_doc->OnSaveDocument(saved.c_str()));
    CRaster back;
    CRasterMetadata got;
    ASSERT_EQ(1, LoadRaster(back, saved.c_str(), got));
    // The saved pixels must be the unconverted ones because the profile is saved with them: values
    // already converted for the screen would be converted again when the file is next shown.
    EXPECT_TRUE(SamePixels(back, m_doc->m_Display));
    EXPECT_EQ(profile, got.m_icc);
}
