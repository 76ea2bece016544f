#pragma once
// The codec table: one row per codec, and the only list of codecs there is.
// The factory (CRasterFormat::CreateCodec), the file dialogs' filter text
// (kRasterFileFilter), the tags of archive records (SerializeRaster) and the
// tests all read it, so a new codec is one row here, one unit under formats/
// and nothing else.
//
// A row holds:
//   name          short name of the codec, for messages and test names.
//   extensions    the file name extensions it handles, in capitals and
//                 without the dot, each with the description under which
//                 the file dialogs list it (null: matched, not listed). The
//                 list ends at the first null extension. An extension may
//                 also name the kind of picture its files hold (see
//                 ERasterNamedKind), which RasterForName makes before a write.
//   create        a new codec on the heap, owned by the caller; null when
//                 memory is short. No codec's constructor raises.
//   defaultFlags  the flags word that CreateCodec hands back and that
//                 SaveRaster writes with.
//   sniff         true when the first bytes of a file (as many as there are,
//                 up to kRasterSniffBytes) carry this format's signature.
//   recordTag     the tag under which SerializeRaster stores a raster with
//                 this codec; null for codecs that never store records (any
//                 extension of any row is accepted when a record is loaded).
//   storesRecord  for rows with a tag: true for the bit counts (compared
//                 unsigned) that go into records through this codec.
//   recordFlags   the flags word records are written with.
//   writeDepths   the bit counts the writer takes (bit n set: n bits per
//                 pixel); any other depth is refused.
//   lossy         the writer does not keep pixels exactly.
//   takesQuality  the low byte of the flags word is a quality from 1 to 100
//                 (0: the codec's default); tools offer --quality for these.
//   writeMemory   the memory a conversion into this format takes at its
//                 peak, in bytes a pixel: the decoded picture with a reader's
//                 margin, a converted copy and the writer's own buffers, as
//                 measured; pixconvert keeps its conversions under way within
//                 the memory available by it.
//   header        the codec's public header, as the umbrella header
//                 Pixcodec.h includes it.
//   bitmapsInBlackAndWhite  the format keeps 1-bit pictures in black and
//                 white only, whatever their palette; RasterForName makes a
//                 1-bit picture of two other colours 8 bits before a write.
//
// Rows are in the order of the dialogs' filter text; a new row goes at the
// end, so its entries come after the others and before "All Files (*.*)".
// Extensions are unique across the table, so the order decides nothing else.
#include <cstddef>
#include <cstdint>
#include <span>

#include "PixcodecExport.h"
#include "core/WinTypes.h"

class CRasterFormat;

inline constexpr size_t kRasterSniffBytes = 32;

// The kind of picture an extension names, beyond what its codec writes.
enum class ERasterNamedKind {
    any,     // whatever the codec writes
    grey,    // 8 bits with a grey palette (PGM)
    bilevel, // 1 bit (PBM)
    palette, // at most 8 bits, quantised from more (GIF)
    colour,  // 1, 8 or 24 bits (PPM)
};

struct RasterCodecExtension {
    const char* ext;
    const char* filterText;
    ERasterNamedKind kind = ERasterNamedKind::any;
};

struct PIXCODEC_API RasterCodecEntry {
    static constexpr size_t kMaxExtensions = 4;

    const char* name;
    RasterCodecExtension extensions[kMaxExtensions];
    CRasterFormat* (*create)();
    DWORD defaultFlags;
    bool (*sniff)(const BYTE* head, size_t size);
    const char* recordTag;
    bool (*storesRecord)(UINT bitCount);
    DWORD recordFlags;
    uint64_t writeDepths;
    bool lossy;
    bool takesQuality;
    unsigned writeMemory;
    const char* header;
    bool bitmapsInBlackAndWhite = false;

    // extension: without the dot, any case.
    bool Handles(const char* extension) const;
    bool Writes(int bitCount) const { return bitCount >= 0 && bitCount < 64 && (writeDepths >> bitCount) & 1; }
};

// Every row, in table order.
PIXCODEC_API std::span<const RasterCodecEntry> GetRasterCodecs();

// The row for a file name's extension (the text after its last '.', or the
// whole name when it has none), ASCII case ignored; null when none handles it.
PIXCODEC_API const RasterCodecEntry* FindRasterCodec(const char* name);

// The extension entry for a file name (as FindRasterCodec matches it); null
// when no row handles it.
PIXCODEC_API const RasterCodecExtension* FindRasterExtension(const char* name);

// The first row whose signature the bytes carry; null when none does.
PIXCODEC_API const RasterCodecEntry* SniffRasterCodec(const BYTE* head, size_t size);

// The row that stores records of rasters with this bit count.
PIXCODEC_API const RasterCodecEntry* FindRecordCodec(UINT bitCount);
