#include "RasterIO.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "AtomicWrite.h"
#include "RasterCodecs.h"
#include "RasterConvert.h"
#include "RasterFormat.h"
#include "RasterLimits.h"
#include "RasterMetadata.h"
#include "UiServices.h"

namespace {
// Each listed extension of the codec table as "description|*.EXT|", in table
// order, then every file.
const std::string& FilterText()
{
    static const std::string text = [] {
        std::string t;
        for (const RasterCodecEntry& row : GetRasterCodecs())
            for (const RasterCodecExtension& e : row.extensions) {
                if (!e.ext)
                    break;
                if (e.filterText)
                    t.append(e.filterText).append("|*.").append(e.ext).append("|");
            }
        return t + "All Files (*.*)|*.*||";
    }();
    return text;
}
} // namespace

const char* const kRasterFileFilter = FilterText().c_str();

namespace {
// One dialog per direction, made on first use and kept, so each starts where
// the user left it.
CFileDialog& LoadDialog()
{
    static CFileDialog dialog(true, "JPG", nullptr, OFN_HIDEREADONLY, kRasterFileFilter);
    return dialog;
}

CFileDialog& SaveDialog()
{
    static CFileDialog dialog(false, "JPG", nullptr, OFN_OVERWRITEPROMPT, kRasterFileFilter);
    return dialog;
}

// The first bytes decide when the extension names no codec or another
// format than they show, so a misnamed file opens with the codec of its
// content and the wrong guess is never tried.
int Load(CRaster& raster, const char* name, const char* dot, CRasterMetadata* meta)
{
    CRasterReadScope scope;
    BYTE head[kRasterSniffBytes];
    DWORD got = 0;
    {
        CRasterFile probe(name);
        if (!probe.OpenForRead())
            return 0;
        // A short file is fine: got says how much there is.
        (void)probe.Read(head, sizeof head, &got);
        probe.Close();
    }
    const RasterCodecEntry* row = SniffRasterCodec(head, got);
    if (!row && dot)
        row = FindRasterCodec(dot + 1);
    if (!row) {
        SetRasterLastError(std::string("cannot read ") + name + ": not a picture of a type this library reads",
                           ERasterReason::Unsupported);
        return 0;
    }
    std::unique_ptr<CRasterFormat> codec(row->create());
    if (!codec) {
        SetRasterLastError(std::string("cannot read ") + name + ": out of memory", ERasterReason::OutOfMemory);
        return 0;
    }
    CRasterFile stream(name);
    return meta ? ReadRaster(*codec, &stream, raster, *meta) : codec->Read(&stream, raster);
}

// readMeta receives the metadata of a load, writeMeta goes with a save; null
// for the plain calls.
int Transfer(CRaster& raster, const char* name, bool load, CRasterMetadata* readMeta = nullptr,
             const CRasterMetadata* writeMeta = nullptr)
{
    std::string chosen;
    if (!name) {
        // One dialog object per direction: threads take turns with it.
        static std::mutex turns[2];
        std::lock_guard<std::mutex> hold(turns[load ? 0 : 1]);
        CFileDialog& dialog = load ? LoadDialog() : SaveDialog();
        if (dialog.DoModal() != IDOK)
            return 0;
        chosen = dialog.GetPathName();
        name = chosen.c_str();
    }
    const char* dot = std::strrchr(name, '.');
    if (load)
        return Load(raster, name, dot, readMeta);
    DWORD flags = 0;
    std::unique_ptr<CRasterFormat> codec(dot ? CRasterFormat::CreateCodec(dot + 1, flags) : nullptr);
    if (!codec) {
        SetRasterLastError(std::string("cannot write ") + name + ": no picture type has its extension",
                           ERasterReason::Unsupported);
        return 0;
    }
    // The name asks for a kind of picture (grey, one bit, a palette) that the
    // raster may not be yet.
    CRaster converted;
    CRaster* what = RasterForName(raster, dot + 1, converted, true);
    if (!what) {
        const bool empty = raster.IsEmpty() || !raster.m_pBits;
        SetRasterLastError(
            std::string("cannot write ") + name +
                (empty ? ": there is no picture" : ": out of memory for the conversion its type asks for"),
            empty ? ERasterReason::Unsupported : ERasterReason::OutOfMemory);
        return 0;
    }
    // A failure names the target and the system's reason; a success leaves
    // the thread's last error as it was.
    const std::string before = GetRasterLastError();
    const ERasterReason beforeReason = GetRasterLastReason();
    ClearRasterLastError();
    // Written beside the target and put in place only when complete.
    const bool written = WriteFileAtomically(name, [&](const std::string& path) {
        CRasterStandInFile stream(name, path);
        return (writeMeta ? WriteRaster(*codec, &stream, *what, flags, *writeMeta)
                          : codec->Write(&stream, *what, flags)) != 0;
    });
    const int err = errno;
    if (written) {
        SetRasterLastError(before, beforeReason);
        return 1;
    }
    if (!*GetRasterLastError())
        SetRasterSystemError("cannot write", name, err);
    return 0;
}
} // namespace

int LoadRaster(CRaster& raster, const char* name) { return Transfer(raster, name, true); }
int SaveRaster(CRaster& raster, const char* name) { return Transfer(raster, name, false); }

int LoadRaster(CRaster& raster, const char* name, CRasterMetadata& meta)
{
    meta.Clear();
    return Transfer(raster, name, true, &meta);
}

int SaveRaster(CRaster& raster, const char* name, const CRasterMetadata& meta)
{
    return Transfer(raster, name, false, nullptr, &meta);
}
