#pragma once
// The editor's view: clicked points, their triangulation, and the picture
// with the mosaic painted into it.
#include <vector>

#include "Framework.h"
#include "Mosaic.h"
#include "TrimosaicDoc.h"

// The C library's rand(): a 32-bit linear congruential state that starts at 1.
class CCrtRandom {
public:
    int Next()
    {
        m_nState = m_nState * 214013u + 2531011u;
        return int((m_nState >> 16) & 0x7FFF);
    }
    uint32_t m_nState = 1;
};

class CTrimosaicView : public CView {
    DECLARE_DYNCREATE(CTrimosaicView)

public:
    CTrimosaicView();
    ~CTrimosaicView() override;

    CTrimosaicDoc* GetDocument() const { return static_cast<CTrimosaicDoc*>(m_pDocument); }

    void OnDraw(CDC* pDC) override;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    BOOL OnPreparePrinting(CPrintInfo* pInfo) override;
    void OnBeginPrinting(CDC* pDC, CPrintInfo* pInfo) override;
    void OnEndPrinting(CDC* pDC, CPrintInfo* pInfo) override;
    void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;
    void OnLButtonDown(UINT nFlags, CPoint point) override;
    void OnClearAll();
    BOOL OnCmdMsg(UINT nID, bool bProbe = false) override;

    std::vector<MosaicPoint> m_Points;
    std::vector<Triangle> m_Triangles;

private:
    // Without a picture: each triangle filled in a colour of its own.
    void DrawRandomTriangles(CDC* pDC);
    // The display raster's pixels inside rect have changed since the last paint.
    void AddDirty(const CRect& rect);
    // Brings the cache up to date inside clip, converting only the changed part.
    void RefreshCache(CDC* memDC, const CRect& clip);

    CCrtRandom m_Random;
    // The display raster as the screen wants it, kept between paints: a
    // repaint converts only what the mosaic or the markers touched and the
    // window shows. Per row, the columns [first, second) wait to be converted.
    CBitmap m_Cache;
    std::vector<std::pair<int32_t, int32_t>> m_DirtyRows;
    bool m_bCacheStale = true;
};
