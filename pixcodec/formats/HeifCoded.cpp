#include "HeifCoded.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "RasterLimits.h"

namespace heifcoded {
namespace {

constexpr uint32_t Fourcc(const char (&s)[5])
{
    return uint32_t(BYTE(s[0])) << 24 | uint32_t(BYTE(s[1])) << 16 | uint32_t(BYTE(s[2])) << 8 | uint32_t(BYTE(s[3]));
}

// Big-endian fields of a byte range; a read past its end gives 0 and marks
// the range as overrun.
class CFields {
public:
    CFields(const BYTE* p, size_t n) : m_p(p), m_n(n) {}
    uint64_t Read(size_t bytes)
    {
        uint64_t v = 0;
        if (bytes > m_n - m_at) {
            m_bOver = true;
            m_at = m_n;
            return 0;
        }
        for (size_t i = 0; i < bytes; ++i)
            v = v << 8 | m_p[m_at++];
        return v;
    }
    void Skip(size_t bytes)
    {
        if (bytes > m_n - m_at) {
            m_bOver = true;
            m_at = m_n;
        } else {
            m_at += bytes;
        }
    }
    const BYTE* Here() const { return m_p + m_at; }
    size_t Left() const { return m_n - m_at; }
    bool Over() const { return m_bOver; }

private:
    const BYTE* m_p;
    size_t m_n;
    size_t m_at = 0;
    bool m_bOver = false;
};

// Bits, most significant first, of a range that the caller has freed of
// HEVC's emulation prevention bytes.
class CBits {
public:
    CBits(const BYTE* p, size_t n) : m_p(p), m_nBits(n * 8) {}
    uint64_t Read(int bits)
    {
        uint64_t v = 0;
        for (int i = 0; i < bits; ++i) {
            if (m_at >= m_nBits) {
                m_bOver = true;
                return 0;
            }
            v = v << 1 | ((m_p[m_at >> 3] >> (7 - (m_at & 7))) & 1);
            ++m_at;
        }
        return v;
    }
    void Skip(size_t bits)
    {
        if (bits > m_nBits - m_at) {
            m_bOver = true;
            m_at = m_nBits;
        } else {
            m_at += bits;
        }
    }
    // Exp-Golomb, as HEVC's ue(v) and AV1's uvlc() are; 32 zeros or more
    // give AV1's largest value.
    uint64_t Golomb()
    {
        int zeros = 0;
        while (!Read(1)) {
            if (m_bOver)
                return 0;
            ++zeros;
        }
        if (zeros >= 32)
            return 0xFFFFFFFFu;
        return ((uint64_t(1) << zeros) - 1) + Read(zeros);
    }
    bool Over() const { return m_bOver; }

private:
    const BYTE* m_p;
    size_t m_nBits;
    size_t m_at = 0;
    bool m_bOver = false;
};

struct Box {
    uint32_t type = 0;
    const BYTE* body = nullptr;
    size_t size = 0;
};

// The boxes of a range one after another; false at its end or at a box that
// does not fit in it.
bool NextBox(CFields& in, Box& box)
{
    if (in.Left() < 8)
        return false;
    const BYTE* start = in.Here();
    const size_t left = in.Left();
    uint64_t size = in.Read(4);
    box.type = uint32_t(in.Read(4));
    size_t header = 8;
    if (size == 1) {
        size = in.Read(8);
        header = 16;
    } else if (size == 0) {
        size = left;
    }
    if (in.Over() || size < header || size > left)
        return false;
    box.body = start + header;
    box.size = size_t(size) - header;
    in.Skip(box.size);
    return true;
}

// A coded picture of width x height fits when it is within the budget once
// the rounding of its coding blocks is taken off.
bool CodedFits(uint64_t width, uint64_t height)
{
    constexpr uint64_t kRounding = 64;
    const uint64_t w = width > kRounding ? width - kRounding : 0, h = height > kRounding ? height - kRounding : 0;
    if (w > 0xFFFFFFFFu || h > 0xFFFFFFFFu || w * h > GetRasterPixelLimit()) {
        CheckRasterPixels(int64_t(std::min<uint64_t>(width, INT32_MAX)),
                          int64_t(std::min<uint64_t>(height, INT32_MAX)));
        return false;
    }
    return true;
}

// An HEVC NAL unit: a sequence parameter set's picture size is checked.
bool HevcNalFits(const BYTE* nal, size_t size)
{
    if (size < 2 || ((nal[0] >> 1) & 0x3F) != 33)
        return true;
    // The size lies within the first few hundred bytes, once the emulation
    // prevention bytes (a 3 after two zeros) are out.
    std::vector<BYTE> rbsp;
    int zeros = 0;
    for (size_t i = 2; i < size && rbsp.size() < 512; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
    }
    CBits b(rbsp.data(), rbsp.size());
    b.Skip(4); // video parameter set id
    const int subLayers = int(b.Read(3));
    b.Skip(1);
    b.Skip(88 + 8); // the general profile, tier and level
    bool profile[8] = {}, level[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profile[i] = b.Read(1) != 0;
        level[i] = b.Read(1) != 0;
    }
    if (subLayers > 0)
        b.Skip(size_t(2 * (8 - subLayers)));
    for (int i = 0; i < subLayers; ++i)
        b.Skip((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
    b.Golomb(); // sequence parameter set id
    if (b.Golomb() == 3)
        b.Skip(1); // separate colour planes
    const uint64_t width = b.Golomb(), height = b.Golomb();
    return b.Over() || CodedFits(width, height);
}

// Length-prefixed HEVC NAL units, as an item's data holds them.
bool HevcStreamFits(const BYTE* data, size_t size, int lengthBytes)
{
    CFields in(data, size);
    while (in.Left() > 0) {
        const uint64_t n = in.Read(size_t(lengthBytes));
        if (in.Over() || n > in.Left())
            return true;
        if (!HevcNalFits(in.Here(), size_t(n)))
            return false;
        in.Skip(size_t(n));
    }
    return true;
}

// An hvcC box: the NAL units it carries; lengthBytes receives the size of
// the length fields in the item's data.
bool HevcConfigFits(const Box& box, int& lengthBytes)
{
    CFields in(box.body, box.size);
    in.Skip(21);
    lengthBytes = int(in.Read(1) & 3) + 1;
    const int arrays = int(in.Read(1));
    for (int a = 0; a < arrays && !in.Over(); ++a) {
        in.Skip(1);
        const int units = int(in.Read(2));
        for (int u = 0; u < units && !in.Over(); ++u) {
            const size_t n = size_t(in.Read(2));
            if (n > in.Left())
                return true;
            if (!HevcNalFits(in.Here(), n))
                return false;
            in.Skip(n);
        }
    }
    return true;
}

uint64_t Leb128(CFields& in)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const uint64_t byte = in.Read(1);
        v |= (byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            break;
    }
    return v;
}

// An AV1 sequence header: its largest frame is checked.
bool Av1SequenceFits(const BYTE* p, size_t size)
{
    CBits b(p, size);
    b.Skip(3); // profile
    b.Skip(1); // still picture
    if (b.Read(1)) {
        b.Skip(5); // the reduced header's level
    } else {
        bool decoderModel = false;
        int delayBits = 0;
        if (b.Read(1)) { // timing info
            b.Skip(64);
            if (b.Read(1))
                b.Golomb();
            decoderModel = b.Read(1) != 0;
            if (decoderModel) {
                delayBits = int(b.Read(5)) + 1;
                b.Skip(32 + 5 + 5);
            }
        }
        const bool displayDelay = b.Read(1) != 0;
        const int points = int(b.Read(5)) + 1;
        for (int i = 0; i < points && !b.Over(); ++i) {
            b.Skip(12);
            if (b.Read(5) > 7)
                b.Skip(1);
            if (decoderModel && b.Read(1))
                b.Skip(size_t(2 * delayBits + 1));
            if (displayDelay && b.Read(1))
                b.Skip(4);
        }
    }
    const int widthBits = int(b.Read(4)) + 1, heightBits = int(b.Read(4)) + 1;
    const uint64_t width = b.Read(widthBits) + 1, height = b.Read(heightBits) + 1;
    return b.Over() || CodedFits(width, height);
}

// AV1 open bitstream units, as av1C and an item's data hold them.
bool Av1StreamFits(const BYTE* data, size_t size)
{
    CFields in(data, size);
    while (in.Left() > 0) {
        const BYTE header = BYTE(in.Read(1));
        if (header & 0x04)
            in.Skip(1);
        const uint64_t n = (header & 0x02) ? Leb128(in) : in.Left();
        if (in.Over() || n > in.Left())
            return true;
        if (((header >> 3) & 0x0F) == 1 && !Av1SequenceFits(in.Here(), size_t(n)))
            return false;
        in.Skip(size_t(n));
    }
    return true;
}

// A grid's or an overlay's canvas.
bool CanvasFits(uint32_t type, const std::vector<BYTE>& data)
{
    CFields in(data.data(), data.size());
    in.Skip(1);
    const size_t field = (in.Read(1) & 1) ? 4 : 2;
    in.Skip(type == Fourcc("grid") ? 2 : 8);
    const uint64_t width = in.Read(field), height = in.Read(field);
    return in.Over() || CodedFits(width, height);
}

struct Extent {
    int method = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// A damaged file may give one id several entries; libheif takes one of them,
// so each is checked.
struct Item {
    std::vector<uint32_t> types;                // each infe's
    std::vector<std::vector<Extent>> locations; // each iloc entry's extents
    std::vector<int> properties;                // 1-based indices into ipco
};

void ReadItemInfo(const Box& iinf, std::map<uint32_t, Item>& items)
{
    CFields in(iinf.body, iinf.size);
    const int version = int(in.Read(1));
    in.Skip(3 + (version == 0 ? 2 : 4));
    Box infe;
    while (NextBox(in, infe)) {
        if (infe.type != Fourcc("infe"))
            continue;
        CFields e(infe.body, infe.size);
        const int v = int(e.Read(1));
        e.Skip(3);
        if (v < 2)
            continue;
        const uint32_t id = uint32_t(e.Read(v == 2 ? 2 : 4));
        e.Skip(2);
        const uint32_t type = uint32_t(e.Read(4));
        if (!e.Over())
            items[id].types.push_back(type);
    }
}

void ReadLocations(const Box& iloc, std::map<uint32_t, Item>& items)
{
    CFields in(iloc.body, iloc.size);
    const int version = int(in.Read(1));
    in.Skip(3);
    const int sizes = int(in.Read(1)), more = int(in.Read(1));
    const size_t offsetSize = size_t(sizes >> 4), lengthSize = size_t(sizes & 15), baseSize = size_t(more >> 4);
    const size_t indexSize = version >= 1 ? size_t(more & 15) : 0;
    const uint64_t count = in.Read(version < 2 ? 2 : 4);
    for (uint64_t i = 0; i < count && !in.Over(); ++i) {
        const uint32_t id = uint32_t(in.Read(version < 2 ? 2 : 4));
        const int method = version >= 1 ? int(in.Read(2) & 15) : 0;
        in.Skip(2);
        const uint64_t base = in.Read(baseSize);
        const uint64_t extents = in.Read(2);
        std::vector<Extent>& location = items[id].locations.emplace_back();
        for (uint64_t k = 0; k < extents && !in.Over(); ++k) {
            in.Skip(indexSize);
            Extent e;
            e.method = method;
            e.offset = base + in.Read(offsetSize);
            e.length = in.Read(lengthSize);
            if (!in.Over())
                location.push_back(e);
        }
    }
}

void ReadAssociations(const Box& ipma, std::map<uint32_t, Item>& items)
{
    CFields in(ipma.body, ipma.size);
    const int version = int(in.Read(1));
    const bool wide = (in.Read(3) & 1) != 0;
    const uint64_t count = in.Read(4);
    for (uint64_t i = 0; i < count && !in.Over(); ++i) {
        const uint32_t id = uint32_t(in.Read(version < 1 ? 2 : 4));
        const int n = int(in.Read(1));
        for (int k = 0; k < n && !in.Over(); ++k) {
            const int index = wide ? int(in.Read(2) & 0x7FFF) : int(in.Read(1) & 0x7F);
            items[id].properties.push_back(index);
        }
    }
}

// An item's data, its extents one after another; false when they claim
// more bytes than the file has, which no real file does.
bool ItemData(const std::vector<Extent>& extents, const BYTE* file, size_t size, const Box& idat,
              std::vector<BYTE>& out)
{
    out.clear();
    for (const Extent& e : extents) {
        const BYTE* base = e.method == 0 ? file : e.method == 1 ? idat.body : nullptr;
        const size_t limit = e.method == 0 ? size : e.method == 1 ? idat.size : 0;
        if (!base || e.offset >= limit)
            continue;
        const uint64_t length = e.length == 0 ? limit - e.offset : std::min<uint64_t>(e.length, limit - e.offset);
        if (out.size() + length > size)
            return false;
        out.insert(out.end(), base + e.offset, base + e.offset + length);
    }
    return true;
}

} // namespace

bool FitTheBudget(const BYTE* file, size_t size)
{
    CFields top(file, size);
    Box box, meta;
    while (NextBox(top, box))
        if (box.type == Fourcc("meta")) {
            meta = box;
            break;
        }
    if (!meta.body || meta.size < 4)
        return true;
    std::map<uint32_t, Item> items;
    std::vector<Box> properties;
    Box idat;
    CFields in(meta.body + 4, meta.size - 4);
    while (NextBox(in, box)) {
        if (box.type == Fourcc("iinf"))
            ReadItemInfo(box, items);
        else if (box.type == Fourcc("iloc"))
            ReadLocations(box, items);
        else if (box.type == Fourcc("idat"))
            idat = box;
        else if (box.type == Fourcc("iprp")) {
            CFields p(box.body, box.size);
            Box child;
            while (NextBox(p, child)) {
                if (child.type == Fourcc("ipco")) {
                    CFields c(child.body, child.size);
                    Box property;
                    while (NextBox(c, property))
                        properties.push_back(property);
                } else if (child.type == Fourcc("ipma")) {
                    ReadAssociations(child, items);
                }
            }
        }
    }
    std::vector<BYTE> data;
    const auto isCanvas = [](uint32_t type) { return type == Fourcc("grid") || type == Fourcc("iovl"); };
    for (const auto& entry : items) {
        const Item& item = entry.second;
        const bool canvas = std::any_of(item.types.begin(), item.types.end(), isCanvas);
        const Box* config = nullptr;
        for (int index : item.properties)
            if (index >= 1 && size_t(index) <= properties.size() &&
                (properties[size_t(index) - 1].type == Fourcc("hvcC") ||
                 properties[size_t(index) - 1].type == Fourcc("av1C")))
                config = &properties[size_t(index) - 1];
        const bool coded = config && (!canvas || !std::all_of(item.types.begin(), item.types.end(), isCanvas));
        if (!canvas && !coded)
            continue;
        // An item without a location still hands its configuration's parameter sets on.
        static const std::vector<std::vector<Extent>> kNowhere(1);
        for (const std::vector<Extent>& extents : item.locations.empty() ? kNowhere : item.locations) {
            if (!ItemData(extents, file, size, idat, data)) {
                SetRasterLastError("HEIF: an image's data is larger than the file");
                return false;
            }
            for (uint32_t type : item.types)
                if (isCanvas(type) && !CanvasFits(type, data))
                    return false;
            if (!coded)
                continue;
            if (config->type == Fourcc("hvcC")) {
                int lengthBytes = 4;
                if (!HevcConfigFits(*config, lengthBytes) || !HevcStreamFits(data.data(), data.size(), lengthBytes))
                    return false;
            } else if ((config->size > 4 && !Av1StreamFits(config->body + 4, config->size - 4)) ||
                       !Av1StreamFits(data.data(), data.size())) {
                return false;
            }
        }
    }
    return true;
}

} // namespace heifcoded
