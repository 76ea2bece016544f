/*
 * Plain structs hold the coordinates, and the classes derived from them add constructors,
 * comparison and rectangle arithmetic without adding data. Rectangles are half-open: left and top
 * belong to them, right and bottom do not.
 */
#pragma once
// Rectangles, sizes and points in device or pixel coordinates.
#include "WinTypes.h"

struct POINT {
    LONG x;
    LONG y;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(LONG x_, LONG y_) : POINT{x_, y_} {}
    bool operator==(const CPoint& o) const { return x == o.x && y == o.y; }
};

class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} {}
    CSize(LONG cx_, LONG cy_) : SIZE{cx_, cy_} {}
    bool operator==(const CSize& o) const { return cx == o.cx && cy == o.cy; }
};

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    // 64 bits: the span of two 32-bit edges does not fit in 32.
    int64_t Width() const { return int64_t(right) - left; }
    int64_t Height() const { return int64_t(bottom) - top; }
    CSize Size() const { return CSize(LONG(Width()), LONG(Height())); }
    // Inverted edges count as empty too, not just zero width or height.
    bool IsRectEmpty() const { return right <= left || bottom <= top; }
    // A rectangle 0, 0, 10, 10 contains (9, 9) but not (10, 10), so adjoining rectangles never
    // share a point.
    bool PtInRect(CPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    // Intersection of a and b; empty (all 0) when they do not meet.
    bool IntersectRect(const RECT& a, const RECT& b)
    {
        // Each edge depends only on the same edge of a and b, so either may be this rectangle
        // itself. Spans 0..10 and 5..20 give 5..10; 0..10 and 10..20 give 10..10, which is empty.
        left = a.left > b.left ? a.left : b.left;
        top = a.top > b.top ? a.top : b.top;
        right = a.right < b.right ? a.right : b.right;
        bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
        if (IsRectEmpty()) {
            *this = CRect();
            return false;
        }
        return true;
    }
    bool operator==(const CRect& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};
