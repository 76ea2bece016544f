// Our PCX files in netpbm, ImageMagick and Pillow, and theirs in our reader.
#include <gtest/gtest.h>

#include "PcxTestSupport.h"

using namespace pcxtest;
using testsupport::DescribeDifference;
using testsupport::Rgb;
using testsupport::Shell;
using testsupport::ToRgb;

namespace {

// Checks the PCX codec against outside programs in both directions. One test encodes generated
// rasters, has the peers turn the files into PNM and compares the pixels with the raster; the
// other has the peers write PCX from a generated PPM and compares our decoding with a reference
// peer's and with the source. A peer is a name for messages plus a function that builds a shell
// command from a path, so one helper can run and parse them all. Both tests begin by requiring the
// tools.
struct Peer {
    const char* name;
    std::string (*command)(const std::string& file); // writes a PNM to standard output
};

// The script sits in single quotes for the shell, so its Python strings use double quotes. The
// path goes in as an argument and so needs quoting for the shell alone. Converting to RGB makes
// bilevel and palette files come out as three samples per pixel, ready to compare.
std::string PillowToPpm(const std::string& file)
{
    return testsupport::PillowPython() +
           " -c 'import sys; from PIL import Image; "
           "Image.open(sys.argv[1]).convert(\"RGB\").save(sys.stdout.buffer, \"PPM\")' " +
           Shell(file);
}

const Peer kPcxToPpm{"pcxtoppm", [](const std::string& f) { return "pcxtoppm " + Shell(f) + " 2>/dev/null"; }};
// Fixing the depth at 8 keeps the PPM at one byte per sample.
const Peer kMagick{"ImageMagick", [](const std::string& f) { return "convert " + Shell(f) + " -depth 8 ppm:-"; }};
const Peer kPillow{"Pillow", PillowToPpm};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the caller goes on with whatever `out` holds.
Rgb PeerDecode(const Peer& peer, const std::string& file)
{
    testsupport::CommandResult run = testsupport::Run(peer.command(file));
    Rgb out;
    EXPECT_EQ(run.status, 0) << peer.name << " on " << file;
    EXPECT_TRUE(testsupport::ParsePnm(Bytes(run.out.begin(), run.out.end()), out)) << peer.name;
    return out;
}

// A missing tool counts as a failure, not as a skipped test.
void RequirePeers()
{
    ASSERT_TRUE(testsupport::HaveTool("pcxtoppm")) << "netpbm is missing";
    ASSERT_TRUE(testsupport::HaveTool("ppmtopcx")) << "netpbm is missing";
    ASSERT_TRUE(testsupport::HaveTool("convert")) << "ImageMagick is missing";
    ASSERT_FALSE(testsupport::PillowPython().empty()) << "Pillow is missing";
}

// A PPM of w x h pixels that uses exactly `colours` distinct colours (or, with
// more than 256, a smooth gradient with many more).
Bytes SourcePpm(int w, int h, int colours)
{
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes out(head.begin(), head.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // For example, x = 5, y = 2 and 16 colours give 35 % 16 = 3, which becomes the colour
            // (159, 168, 46) below.
            int i = (x * 3 + y * 5 + x * y) % colours;
            if (colours == 2) {
                // Pure black and white leave a bilevel conversion nothing to round.
                uint8_t v = i ? 255 : 0;
                out.insert(out.end(), {v, v, v});
            } else if (colours <= 256) {
                // Because 53 is odd, i * 53 modulo 256 differs for each index below 256, so no two
                // indices share a colour.
                out.insert(out.end(), {uint8_t(i * 53), uint8_t(255 - i * 29), uint8_t(i * 97 + 11)});
            } else {
                // At 29 x 9 neither x * 7 (at most 196) nor y * 9 wraps, so all 261 pixels differ
                // and no 256-entry palette can hold them.
                out.insert(out.end(), {uint8_t(x * 7), uint8_t(y * 9), uint8_t(x * y)});
            }
        }
    return out;
}

} // namespace

TEST(PcxPeers, OurFilesDecodeAlikeInEveryPeer)
{
    RequirePeers();
    testsupport::TempDir dir;
    for (int depth : {1, 4, 8, 24})
        for (DWORD flags : {0u, 1u}) {
            // A 1-bit line of 37 pixels fills 5 bytes with 3 bits to spare, so both bit padding
            // and byte padding come into play.
            CRaster r = Pattern(37, 11, depth);
            std::string file = dir.File("ours" + std::to_string(depth) + "_" + std::to_string(flags) + ".pcx");
            testsupport::WriteFileBytes(file, Encode(r, flags));
            // The expected pixels come from the raster and not from our reader, so a mistake
            // shared by writer and reader cannot hide.
            Rgb want = ToRgb(r);
            for (const Peer* peer : {&kPcxToPpm, &kMagick, &kPillow}) {
                // Raw lines are ours and ImageMagick's only: pcxtoppm and
                // Pillow know the run-length encoding alone.
                if (!flags && peer != &kMagick)
                    continue;
                // ImageMagick takes a set bit of a bilevel file as black, where
                // ZSoft's programs, netpbm and Pillow take it as white.
                if (depth == 1 && peer == &kMagick)
                    continue;
                // Pillow unpacks bit planes (width + 7) / 8 bytes apart, not by
                // the header's even bytes per line (6 here for 37 pixels).
                if (depth == 4 && peer == &kPillow)
                    continue;
                SCOPED_TRACE(std::string(peer->name) + ", depth " + std::to_string(depth) +
                             (flags ? ", RLE" : ", raw"));
                Rgb got = PeerDecode(*peer, file);
                EXPECT_TRUE(got == want) << DescribeDifference(got, want);
            }
        }
}

TEST(PcxPeers, TheirFilesDecodeAsThePeersDecodeThem)
{
    RequirePeers();
    testsupport::TempDir dir;
    struct Case {
        const char* what;
        int colours;
        std::string command; // %in and %out stand for the PPM and the PCX
        // Uncompressed files name ImageMagick here, since the other two peers read only run-length
        // data.
        const Peer* reference;
    } cases[] = {
        {"netpbm, 1 bit x 1 plane", 2, "ppmtopcx %in > %out", &kPcxToPpm},
        {"netpbm, 1 bit x 2 planes", 4, "ppmtopcx %in > %out", &kPcxToPpm},
        {"netpbm, 1 bit x 3 planes", 8, "ppmtopcx %in > %out", &kPcxToPpm},
        {"netpbm, 1 bit x 4 planes", 16, "ppmtopcx %in > %out", &kPcxToPpm},
        {"netpbm, 4 planes for 3 colours", 3, "ppmtopcx -planes=4 %in > %out", &kPcxToPpm},
        {"netpbm, 2 bits packed", 4, "ppmtopcx -packed %in > %out", &kPcxToPpm},
        {"netpbm, 4 bits packed", 16, "ppmtopcx -packed %in > %out", &kPcxToPpm},
        {"netpbm, 8 bits with trailing palette", 16, "ppmtopcx -8bit %in > %out", &kPcxToPpm},
        {"netpbm, 24 bits", 16, "ppmtopcx -24bit %in > %out", &kPcxToPpm},
        {"netpbm, many colours", 1000, "ppmtopcx %in > %out", &kPcxToPpm},
        {"ImageMagick, palette RLE", 40, "convert %in -type palette %out", &kPcxToPpm},
        {"ImageMagick, palette raw", 40, "convert %in -type palette -compress none %out", &kMagick},
        {"ImageMagick, true colour RLE", 1000, "convert %in %out", &kPcxToPpm},
        {"ImageMagick, true colour raw", 1000, "convert %in -compress none %out", &kMagick},
        {"Pillow, bilevel", 2, "PIL im.convert('1')", &kPillow},
        {"Pillow, palette", 40, "PIL im.convert('P', palette=Image.Palette.ADAPTIVE)", &kPillow},
        {"Pillow, true colour", 1000, "PIL im", &kPillow},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string in = dir.File("src" + std::to_string(n) + ".ppm");
        // The counter moves on only here, so the source and the PCX of one case share a number.
        std::string out = dir.File("peer" + std::to_string(n++) + ".pcx");
        Bytes source = SourcePpm(29, 9, c.colours);
        testsupport::WriteFileBytes(in, source);
        std::string cmd = c.command;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (cmd.rfind("PIL ", 0) == 0) {
            // Double quotes surround this script because the table's expressions contain single
            // quotes. "PIL im.convert('1')" turns into (im.convert('1')).save(sys.argv[2]), with
            // the placeholders left outside the quotes for the loop below.
            cmd = testsupport::PillowPython() + " -c \"import sys; from PIL import Image; " +
                  "im = Image.open(sys.argv[1]); (" + cmd.substr(4) + ").save(sys.argv[2])\" %in %out";
        }
        // Replaces until no placeholder is left, so the paths themselves must not contain "%in" or
        // "%out".
        for (auto [key, value] : {std::pair{std::string("%in"), in}, std::pair{std::string("%out"), out}})
            for (size_t at; (at = cmd.find(key)) != std::string::npos;)
                cmd.replace(at, key.size(), Shell(value));
        ASSERT_EQ(testsupport::Run(cmd + " 2>/dev/null").status, 0) << cmd;

        CRaster r;
        ASSERT_EQ(Decode(testsupport::ReadFileBytes(out), r), 1);
        Rgb ours = ToRgb(r);
        Rgb reference = PeerDecode(*c.reference, out);
        EXPECT_TRUE(ours == reference) << DescribeDifference(ours, reference);
        Rgb src;
        ASSERT_TRUE(testsupport::ParsePnm(source, src));
        // Agreeing with the peer shows the file was understood; agreeing with the source also
        // shows that no colour was lost on the way.
        EXPECT_TRUE(ours == src) << DescribeDifference(ours, src);
    }
}
