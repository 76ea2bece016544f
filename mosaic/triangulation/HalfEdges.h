#pragma once
// What the sweep and the incremental mesh share of their half-edge arrays:
// triangle t owns half-edges 3t, 3t + 1 and 3t + 2, half-edge e runs from
// tri[e] to the start of the next one in its triangle, and half[e] is its
// twin, -1 on the hull. Triangles are counter-clockwise with y up.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace mosaic {

// By table rather than by branches: which edge of its triangle e is cannot
// be predicted.
inline int32_t NextEdge(int32_t e)
{
    static constexpr int8_t kStep[3] = {1, 1, -2};
    return e + kStep[uint32_t(e) % 3];
}

inline int32_t PrevEdge(int32_t e)
{
    static constexpr int8_t kStep[3] = {2, -1, -1};
    return e + kStep[uint32_t(e) % 3];
}

// c ? x : y by a mask, where the compiler would branch on data it cannot predict.
template <class T>
T* Pick(bool c, T* x, T* y)
{
    uintptr_t m = uintptr_t(0) - uintptr_t(c);
    return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(x) & m) | (reinterpret_cast<uintptr_t>(y) & ~m));
}

// half[e] = b and half[b] = e; for a hull edge (b < 0), e goes to *hullSlot instead.
inline void LinkEdges(int32_t* half, int32_t e, int32_t b, int32_t* hullSlot)
{
    half[e] = b;
    *Pick(b >= 0, &half[std::max(b, 0)], hullSlot) = e;
}

// The triangle slots that one edit has touched, each met once: the edit
// begins with Begin, and First(t) is true the first time it meets slot t,
// when the mesh's change report and the placement's take-back record what
// the slot held. Most edits touch a few slots: those are kept in a short list
// and the stamps, one per slot of the mesh, are read only once an edit
// outgrows it, so that a small edit costs nothing by the mesh's size.
class CEditStamps {
public:
    void Begin()
    {
        m_few = 0;
        m_many = false;
    }
    // No slot touched, for n slots.
    void Reset(size_t n)
    {
        m_seen.assign(n, 0);
        m_edit = 0;
        Begin();
    }
    bool First(int32_t t)
    {
        if (!m_many) {
            for (uint32_t i = 0; i < m_few; ++i)
                if (m_list[i] == t)
                    return false;
            if (m_few < kFew) {
                m_list[m_few++] = t;
                return true;
            }
            Spill();
        }
        uint32_t& seen = Seen(size_t(t));
        if (seen == m_edit)
            return false;
        seen = m_edit;
        return true;
    }

private:
    static constexpr uint32_t kFew = 32;

    // From the list to stamps of a new edit number.
    void Spill()
    {
        if (++m_edit == 0) {
            std::fill(m_seen.begin(), m_seen.end(), 0u);
            m_edit = 1;
        }
        m_many = true;
        for (uint32_t i = 0; i < m_few; ++i)
            Seen(size_t(m_list[i])) = m_edit;
    }
    uint32_t& Seen(size_t t)
    {
        if (m_seen.size() <= t)
            m_seen.resize(std::max(t + 1, 2 * m_seen.size()), 0);
        return m_seen[t];
    }

    std::vector<uint32_t> m_seen;
    uint32_t m_edit = 0;
    int32_t m_list[kFew] = {};
    uint32_t m_few = 0;
    bool m_many = false;
};

// The one edge flip: the edge a of triangle (A, B, C), whose twin b is in
// (B, A, D), becomes D -> C, so that the two triangles are (D, B, C) and
// (C, A, D); a and b stay in their slots and the outer twins are relinked.
// The policy says what happens around it:
//   void Flipping(a, b): before the triangles of a and its twin b change;
//   void Flipped(a, b, A, B, C, D): after;
//   int32_t* HullSlot(e): where e is written when it becomes a hull edge.
template <class Policy>
void FlipEdge(int32_t a, int32_t b, int32_t* tri, int32_t* half, Policy& policy)
{
    int32_t an = NextEdge(a), ap = PrevEdge(a), bp = PrevEdge(b);
    int32_t A = tri[a], B = tri[an], C = tri[ap], D = tri[bp];
    policy.Flipping(a, b);
    tri[a] = D;
    tri[b] = C;
    int32_t hbp = half[bp], hap = half[ap];
    LinkEdges(half, a, hbp, policy.HullSlot(a));
    LinkEdges(half, b, hap, policy.HullSlot(b));
    half[ap] = bp;
    half[bp] = ap;
    policy.Flipped(a, b, A, B, C, D);
}

// Flips a, and then every edge that the flips expose opposite the third
// corner of a's triangle, until all of them are locally Delaunay. Beside
// FlipEdge's, the policy answers
//   int InCircle(A, B, C, D): the sign of D against triangle (A, B, C) (vertex ids), > 0 flips.
template <class Policy>
void LegalizeEdges(int32_t a, int32_t* tri, int32_t* half, std::vector<int32_t>& stack, Policy& policy)
{
    stack.clear();
    for (;;) {
        int32_t b = half[a];
        if (b >= 0 && policy.InCircle(tri[a], tri[NextEdge(a)], tri[PrevEdge(a)], tri[PrevEdge(b)]) > 0) {
            FlipEdge(a, b, tri, half, policy);
            stack.push_back(NextEdge(b));
            continue; // a is now D -> B, opposite C again
        }
        if (stack.empty())
            return;
        a = stack.back();
        stack.pop_back();
    }
}

} // namespace mosaic
