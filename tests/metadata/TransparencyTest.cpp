// Transparent pixels read over the background colour, never as the colour
// they hide: PNG of every kind of transparency and WebP, against Pillow's
// paste of the same pixels over the same background.
#include <gtest/gtest.h>

#include <cstring>

#include "Pixcodec.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {
// Each picture hides pure red under its transparent pixels, with a ramp of
// partly transparent ones beside them.
const char* const kMake = R"(import sys
from PIL import Image
d = sys.argv[1]
w, h = 12, 6
rgba = Image.new("RGBA", (w, h))
rgba.putdata([(255, 0, 0, 0) if x < 3 else (x * 20, y * 40, 90, min(255, (x - 3) * 30 + y * 7))
              for y in range(h) for x in range(w)])
rgba.save(d + "/rgba.png")
rgba.convert("LA").save(d + "/la.png")
rgba.save(d + "/lossless.webp", lossless=True, exact=True)
rgb = Image.new("RGB", (w, h), (10, 200, 30))
for x in range(4):
    for y in range(h):
        rgb.putpixel((x, y), (255, 0, 0))
rgb.save(d + "/key.png", transparency=(255, 0, 0))
rgb.convert("L").save(d + "/greykey.png", transparency=rgb.convert("L").getpixel((0, 0)))
rgb.quantize(4).save(d + "/palette.png", transparency=rgb.quantize(4).getpixel((0, 0)))
for name in ["rgba.png", "la.png", "lossless.webp", "key.png", "greykey.png", "palette.png"]:
    im = Image.open(d + "/" + name).convert("RGBA")
    for tag, bg in (("white", (255, 255, 255)), ("blue", (0, 0, 255))):
        out = Image.new("RGB", im.size, bg)
        out.paste(im.convert("RGB"), mask=im.getchannel("A"))
        out.save(d + "/" + name + "." + tag + ".ppm")
)";

struct BackgroundScope {
    explicit BackgroundScope(RasterBackground c) { SetRasterBackground(c); }
    ~BackgroundScope() { SetRasterBackground(RasterBackground()); }
};
} // namespace

TEST(Transparency, HiddenColoursNeverShowAndTheBackgroundIsChosen)
{
    if (PillowPython().empty())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    TempDir dir;
    ASSERT_TRUE(RunPillowScript(dir, kMake, Shell(dir.Path())));
    for (const char* name : {"rgba.png", "la.png", "lossless.webp", "key.png", "greykey.png", "palette.png"}) {
        for (const auto& [tag, colour] :
             {std::pair{"white", RasterBackground{}}, std::pair{"blue", RasterBackground{0, 0, 255}}}) {
            SCOPED_TRACE(std::string(name) + " over " + tag);
            BackgroundScope scope(colour);
            CRaster r;
            ASSERT_EQ(1, LoadRaster(r, dir.File(name).c_str()));
            Rgb want;
            ASSERT_TRUE(ParsePnm(ReadFileBytes(dir.File(std::string(name) + "." + tag + ".ppm")), want));
            const Rgb got = ToRgb(r);
            EXPECT_EQ(want, got) << DescribeDifference(want, got);
        }
    }
}
