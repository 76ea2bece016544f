#pragma once
// Exact orientation and in-circle signs on integer points. Each kernel is
// exact for point sets whose spread (largest x or y difference) stays below
// its kMaxSpread; the narrowest one that fits is chosen once per run.
#include <cstdint>

#include "Mosaic.h"

namespace mosaic {

using i128 = __int128;
using u128 = unsigned __int128;

// Signed 256-bit integer in two's complement, just wide enough for the
// in-circle terms of points that span the whole 32-bit range.
class Int256 {
public:
    // a * b for |a|, |b| < 2^126.
    static Int256 Product(i128 a, i128 b)
    {
        bool negative = (a < 0) != (b < 0);
        u128 ua = a < 0 ? u128(-a) : u128(a);
        u128 ub = b < 0 ? u128(-b) : u128(b);
        uint64_t al = uint64_t(ua), ah = uint64_t(ua >> 64);
        uint64_t bl = uint64_t(ub), bh = uint64_t(ub >> 64);
        u128 ll = u128(al) * bl, lh = u128(al) * bh, hl = u128(ah) * bl, hh = u128(ah) * bh;
        u128 s1 = (ll >> 64) + uint64_t(lh) + uint64_t(hl);
        u128 s2 = (s1 >> 64) + (lh >> 64) + (hl >> 64) + uint64_t(hh);
        Int256 r;
        r.m_w[0] = uint64_t(ll);
        r.m_w[1] = uint64_t(s1);
        r.m_w[2] = uint64_t(s2);
        r.m_w[3] = uint64_t(s2 >> 64) + uint64_t(hh >> 64);
        if (negative) {
            // Two's complement: invert and add one.
            uint64_t carry = 1;
            for (uint64_t& w : r.m_w) {
                w = ~w + carry;
                carry = carry && w == 0;
            }
        }
        return r;
    }

    Int256& operator+=(const Int256& o)
    {
        uint64_t carry = 0;
        for (int i = 0; i < 4; ++i) {
            u128 s = u128(m_w[i]) + o.m_w[i] + carry;
            m_w[i] = uint64_t(s);
            carry = uint64_t(s >> 64);
        }
        return *this;
    }

    int Sign() const
    {
        if (m_w[3] >> 63)
            return -1;
        return (m_w[0] | m_w[1] | m_w[2] | m_w[3]) ? 1 : 0;
    }

private:
    uint64_t m_w[4] = {0, 0, 0, 0};
};

template <class T>
inline int SignOf(T v)
{
    return (v > 0) - (v < 0);
}

// Points spreading less than 28000: 12 * R^4 < 2^63, everything in 64 bits.
struct Exact64 {
    static constexpr int64_t kMaxSpread = 28000;
    using Key = int64_t;

    static int Orient(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c)
    {
        int64_t v = (int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - (int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
        return SignOf(v);
    }
    static int InCircle(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c, const MosaicPoint& d)
    {
        int64_t adx = int64_t(a.x) - d.x, ady = int64_t(a.y) - d.y;
        int64_t bdx = int64_t(b.x) - d.x, bdy = int64_t(b.y) - d.y;
        int64_t cdx = int64_t(c.x) - d.x, cdy = int64_t(c.y) - d.y;
        int64_t v = (adx * adx + ady * ady) * (bdx * cdy - bdy * cdx) +
                    (bdx * bdx + bdy * bdy) * (cdx * ady - cdy * adx) +
                    (cdx * cdx + cdy * cdy) * (adx * bdy - ady * bdx);
        return SignOf(v);
    }
    static Key Distance2(const MosaicPoint& a, const MosaicPoint& b)
    {
        int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
        return dx * dx + dy * dy;
    }
};

// Spread below 2^30: 12 * R^4 < 2^127 for the in-circle sum.
struct Exact128 {
    static constexpr int64_t kMaxSpread = int64_t(1) << 30;
    using Key = int64_t;

    static int Orient(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c)
    {
        return Exact64::Orient(a, b, c); // products stay below 2^62
    }
    static int InCircle(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c, const MosaicPoint& d)
    {
        int64_t adx = int64_t(a.x) - d.x, ady = int64_t(a.y) - d.y;
        int64_t bdx = int64_t(b.x) - d.x, bdy = int64_t(b.y) - d.y;
        int64_t cdx = int64_t(c.x) - d.x, cdy = int64_t(c.y) - d.y;
        i128 v = i128(adx * adx + ady * ady) * (bdx * cdy - bdy * cdx) +
                 i128(bdx * bdx + bdy * bdy) * (cdx * ady - cdy * adx) +
                 i128(cdx * cdx + cdy * cdy) * (adx * bdy - ady * bdx);
        return SignOf(v);
    }
    static Key Distance2(const MosaicPoint& a, const MosaicPoint& b) { return Exact64::Distance2(a, b); }
};

// Any 32-bit coordinates: differences up to 2^32, in-circle terms up to 2^131.
struct Exact256 {
    static constexpr int64_t kMaxSpread = (int64_t(1) << 32) - 1;
    using Key = u128;

    static int Orient(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c)
    {
        i128 v = i128(int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - i128(int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
        return SignOf(v);
    }
    static int InCircle(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c, const MosaicPoint& d)
    {
        i128 adx = int64_t(a.x) - d.x, ady = int64_t(a.y) - d.y;
        i128 bdx = int64_t(b.x) - d.x, bdy = int64_t(b.y) - d.y;
        i128 cdx = int64_t(c.x) - d.x, cdy = int64_t(c.y) - d.y;
        Int256 v = Int256::Product(adx * adx + ady * ady, bdx * cdy - bdy * cdx);
        v += Int256::Product(bdx * bdx + bdy * bdy, cdx * ady - cdy * adx);
        v += Int256::Product(cdx * cdx + cdy * cdy, adx * bdy - ady * bdx);
        return v.Sign();
    }
    static Key Distance2(const MosaicPoint& a, const MosaicPoint& b)
    {
        i128 dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
        return u128(dx * dx) + u128(dy * dy);
    }
};

// fn(K()) with the narrowest kernel K that is exact for points of this spread.
template <class Fn>
decltype(auto) WithKernel(int64_t spread, Fn&& fn)
{
    if (spread < Exact64::kMaxSpread)
        return fn(Exact64());
    if (spread < Exact128::kMaxSpread)
        return fn(Exact128());
    return fn(Exact256());
}

// The in-circle sign of d against the counter-clockwise (y up) triangle a, b, c
// for four distinct points, with ties broken as if each point's lift x^2 + y^2
// were raised by eps^rank, rank its place in LexLess order (the first point
// raised most). Four cocircular points then still give a nonzero sign, the
// sign of the term of the first of them, which is an orientation of the other
// three; so every point set has exactly one triangulation in which each edge
// passes the test, whatever order the points came in.
// The tie of four cocircular points, decided by the first of them.
template <class K>
[[gnu::noinline]] int CocircularTie(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c,
                                    const MosaicPoint& d)
{
    const MosaicPoint* first = &a;
    for (const MosaicPoint* q : {&b, &c, &d})
        if (LexLess(*q, *first))
            first = q;
    // The cofactor of each point's lift in the determinant.
    if (first == &a)
        return K::Orient(b, c, d);
    if (first == &b)
        return K::Orient(a, d, c);
    if (first == &c)
        return K::Orient(a, b, d);
    return -K::Orient(a, b, c);
}

template <class K>
[[gnu::always_inline]] inline int InCirclePerturbed(const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c,
                                                    const MosaicPoint& d)
{
    int s = K::InCircle(a, b, c, d);
    return s != 0 ? s : CocircularTie<K>(a, b, c, d);
}

} // namespace mosaic
