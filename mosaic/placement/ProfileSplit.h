#pragma once
// The cuts of a picture's column or row profile into pieces of nearly even
// colour, for the placement's grid start.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace mosaic {

// Splits a profile (the mean colours of the picture's columns or of its rows)
// into pieces of nearly even colour: for each number of pieces up to most,
// cuts that give a small squared deviation of the cells from their piece's
// mean. Each layer of the dynamic programme is found by divide and conquer,
// taking the best start of the last piece never to move left as its end
// moves right: not always so for a profile, but the cuts it misses cost
// little, and it turns a square of the profile's length into a logarithm.
class CProfileSplit {
public:
    CProfileSplit(const std::vector<std::array<double, 3>>& cells, size_t most, const std::function<void()>& poll)
        : m_n(cells.size()), m_bin((cells.size() + kMostBins - 1) / kMostBins),
          m_bins((cells.size() + m_bin - 1) / m_bin), m_most(std::max<size_t>(1, std::min(most, m_bins)))
    {
        m_s.assign(m_n + 1, {0, 0, 0});
        m_q.assign(m_n + 1, 0);
        for (size_t i = 0; i < m_n; ++i) {
            for (int c = 0; c < 3; ++c)
                m_s[i + 1][size_t(c)] = m_s[i][size_t(c)] + cells[i][size_t(c)];
            m_q[i + 1] = m_q[i] + cells[i][0] * cells[i][0] + cells[i][1] * cells[i][1] + cells[i][2] * cells[i][2];
        }
        m_from.assign(m_most * (m_bins + 1), 0);
        std::vector<double> prev(m_bins + 1, double(INFINITY)), next(m_bins + 1);
        for (size_t j = 1; j <= m_bins; ++j)
            prev[j] = Cost(At(0), At(j));
        for (size_t k = 2; k <= m_most; ++k) {
            poll();
            std::fill(next.begin(), next.end(), double(INFINITY));
            Layer(k, prev, next, k, m_bins, k - 1, m_bins - 1);
            prev.swap(next);
        }
    }

    // The starts of the pieces after the first, left to right.
    std::vector<int32_t> Cuts(size_t pieces) const
    {
        pieces = std::clamp<size_t>(pieces, 1, m_most);
        std::vector<size_t> cuts(pieces + 1);
        cuts[0] = 0;
        cuts[pieces] = m_n;
        size_t j = m_bins;
        for (size_t k = pieces; k >= 2; --k)
            cuts[k - 1] = At(j = size_t(m_from[(k - 1) * (m_bins + 1) + j]));
        // Cuts found between bins move to the best cell near them.
        if (m_bin > 1)
            for (size_t t = 1; t < pieces; ++t) {
                const size_t lo = std::max(cuts[t - 1] + 1, cuts[t] > m_bin ? cuts[t] - m_bin : 0);
                const size_t hi = std::min(cuts[t + 1] - 1, cuts[t] + m_bin);
                double best = double(INFINITY);
                for (size_t x = lo; x <= hi; ++x) {
                    const double v = Cost(cuts[t - 1], x) + Cost(x, cuts[t + 1]);
                    if (v < best) {
                        best = v;
                        cuts[t] = x;
                    }
                }
            }
        return std::vector<int32_t>(cuts.begin() + 1, cuts.end() - 1);
    }

private:
    // Long profiles are split between bins of cells first, which keeps the
    // programme's work within bounds.
    static constexpr size_t kMostBins = 2048;
    size_t At(size_t bin) const { return std::min(bin * m_bin, m_n); }

    // The squared deviation of cells [i, j) from their mean.
    double Cost(size_t i, size_t j) const
    {
        const double n = double(j - i);
        double e = m_q[j] - m_q[i];
        for (int c = 0; c < 3; ++c) {
            const double d = m_s[j][size_t(c)] - m_s[i][size_t(c)];
            e -= d * d / n;
        }
        return e;
    }
    // k pieces ending at j in [lo, hi], whose last piece starts in [from, to].
    void Layer(size_t k, const std::vector<double>& prev, std::vector<double>& next, size_t lo, size_t hi, size_t from,
               size_t to)
    {
        if (lo > hi)
            return;
        const size_t mid = lo + (hi - lo) / 2;
        size_t best = from;
        double value = double(INFINITY);
        for (size_t i = from; i <= std::min(to, mid - 1); ++i) {
            const double v = prev[i] + Cost(At(i), At(mid));
            if (v < value) {
                value = v;
                best = i;
            }
        }
        next[mid] = value;
        m_from[(k - 1) * (m_bins + 1) + mid] = int32_t(best);
        if (mid > lo)
            Layer(k, prev, next, lo, mid - 1, from, best);
        Layer(k, prev, next, mid + 1, hi, best, to);
    }

    size_t m_n, m_bin, m_bins, m_most;
    std::vector<std::array<double, 3>> m_s;
    std::vector<double> m_q;
    std::vector<int32_t> m_from;
};

} // namespace mosaic
