#pragma once
// The editor's view: the picture with its mosaic at any zoom, with scroll
// bars when it is larger than the window. Clicks, moves and deletions of
// points go to the point model, which paints the mosaic into the document's
// display raster and says what changed; the view repaints only that.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ScrollView.h"
#include "Mosaic.h"
#include "MosaicModel.h"
#include "TrimosaicDoc.h"
#include "ZoomCache.h"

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

class CTrimosaicView : public CScrollView {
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
    // The mosaic fills the printable area, its aspect kept, centred.
    void OnPrint(CDC* pDC, CPrintInfo* pInfo) override;
    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;
    void OnLButtonDown(UINT nFlags, CPoint point) override;
    void OnLButtonUp(UINT nFlags, CPoint point) override;
    void OnRButtonDown(UINT nFlags, CPoint point) override;
    void OnMouseMove(UINT nFlags, CPoint point) override;
    BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint point) override;
    // The middle button, or the left one while space is held, drags the picture.
    void OnMButtonDown(UINT nFlags, CPoint point) override;
    void OnMButtonUp(UINT nFlags, CPoint point) override;
    // Arrows, Page Up and Down, Home and End scroll; B held shows the picture
    // as loaded, to compare it with the mosaic.
    BOOL OnKeyDown(UINT nChar, bool bRepeat) override;
    BOOL OnKeyUp(UINT nChar, bool bRepeat) override;
    bool ShowsOriginal() const { return m_bShowOriginal; }
    // The rectangle a Shift-drag drew on the picture (picture pixels, right
    // and bottom outside); 자동 배치 then places inside it only. Empty for none.
    const CRect& PlacementArea() const { return m_Area; }
    static constexpr UINT kCompareKey = 'B';
    void OnSize(UINT nType, int cx, int cy) override;
    void OnScrollChanged(CPoint oldPos) override;
    BOOL OnCmdMsg(UINT nID, bool bProbe = false) override;
    BOOL OnUpdateCmdUI(CCmdUI* pCmdUI) override;

    // Commands.
    void OnClearAll();
    void OnEditUndo();
    void OnEditRedo();
    void OnEditCopy();
    void OnEditPaste();
    // Asks how many points, places them to match the picture: one step. The
    // search runs on a thread of its own; the window repaints and answers
    // meanwhile, and cancelling leaves the points as they were.
    void OnAutoPlace();
    bool IsPlacing() const { return m_pPlacement != nullptr; }
    // Stops a running placement and waits for its thread; its points are dropped.
    void CancelPlacement();
    // The point set from and to a text file of "x y" lines.
    void OnOpenPoints();
    void OnSavePoints();
    // Replaces the points by the file's (one step); reported when it will not read.
    bool OpenPointFile(const std::string& path);
    void OnViewPoints();
    void OnViewEdges();
    void OnZoomIn();
    void OnZoomOut();
    void OnActualSize();
    void OnFitWindow();

    // Screen pixels per picture pixel.
    double GetZoom() const { return m_dZoom; }
    bool IsFitting() const { return m_bFit; }
    // Sets the zoom, keeping the picture pixel under anchor (client
    // coordinates) where it is.
    void SetZoom(double zoom, CPoint anchor);
    // The picture pixel under a client pixel, and the client pixel that
    // shows a picture pixel's centre. Without a picture both are the same.
    CPoint ClientToPicture(CPoint client) const;
    CPoint PictureToClient(MosaicPoint picture) const;

    const std::vector<MosaicPoint>& Points() const { return m_Model.Points(); }
    const std::vector<Triangle>& Triangles() const { return m_Model.Triangles(); }

    CMosaicModel m_Model;
    bool m_bShowPoints = false; // markers at every count, not only for one or two points
    bool m_bShowEdges = false;  // triangle edges over the mosaic, on the screen only

    // Zoom steps of the zoom-in and zoom-out commands.
    static const std::vector<double>& ZoomSteps();
    // Client pixels around a marker or a point's nearest point within which
    // a press picks it.
    static constexpr int kPickDistance = 6;

private:
    bool HasPicture() const;
    // The model works on the document's rasters from the first edit or update on.
    void EnsureAttached();
    // Without a picture: each triangle filled in a colour of its own.
    void DrawRandomTriangles(CDC* pDC);
    void DrawOverlays(CDC* pDC, const CRect& clip);
    bool ShowsMarkers(size_t count) const { return m_bShowPoints || count == 1 || count == 2; }
    // Repaints after an edit: the changed part of the mosaic, and markers of
    // the points that moved or went (before is where they were).
    void Repaint(const MosaicChange& change, const std::vector<MosaicPoint>& before, bool everyMarker);
    CRect MarkerRect(MosaicPoint p) const;
    // The point shown within kPickDistance of client, if any.
    bool PickPoint(CPoint client, MosaicPoint& found) const;
    // A picture position for client, kept inside the picture.
    MosaicPoint ClampedPicturePoint(CPoint client) const;
    void ApplyZoom(double zoom, CPoint anchor, bool fit);
    double FitZoom() const;
    // Ends a point's drag as one step: the live moves are taken back and the
    // point moves from where it was to where it is in one move.
    void FinishDrag();
    void Edited(const MosaicChange& change);
    // Takes a picture from outside, with its metadata, as the document's new picture.
    bool TakePicture(CRaster& picture, CRasterMetadata& meta);

    CCrtRandom m_Random;
    CZoomCache m_Cache;
    double m_dZoom = 1.0;
    bool m_bFit = false;
    bool m_bAttached = false;

    // A point being dragged: where it started and where it is, and how many
    // live moves the history holds for it.
    bool m_bDragging = false;
    MosaicPoint m_DragFrom{0, 0};
    MosaicPoint m_DragAt{0, 0};
    int m_nDragSteps = 0;
    int m_nAutoCount = 500; // what the placement asked for last
    bool m_bShowOriginal = false;
    CRect m_Area;
    bool m_bDrawingArea = false;
    MosaicPoint m_AreaFrom{0, 0};
    void SetArea(const CRect& area);
    bool m_bSpaceHeld = false;
    bool m_bPanning = false;
    CPoint m_PanFrom{0, 0};
    CPoint m_PanScroll{0, 0};
    size_t m_nDroppedSteps = 0; // the model's count when the status bar last said so

    // A placement under way: its own copy of the picture, so that nothing the
    // window does meanwhile reaches the thread.
    struct CPlacement {
        CRaster source;
        std::atomic<bool> cancel{false};
        std::atomic<bool> finished{false};
        std::atomic<int> permille{0};
        std::vector<MosaicPoint> points;
        bool placed = false;
        std::thread worker;
    };
    std::unique_ptr<CPlacement> m_pPlacement;
};
