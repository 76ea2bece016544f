/*
 * Shows the document's picture under zoom and scroll, and turns mouse, keys and commands into
 * edits of a point model that paints into the document's shown raster. An edit goes through the
 * model, and the MosaicChange it returns goes on to Edited, which informs the document, and to
 * Repaint or a direct cache call, which renews the scaled picture and the screen. The model has to
 * be attached to the document's two rasters first, and an open drag is folded into one undo step
 * before another edit. Points are kept in picture pixels; m_dZoom and the content origin tie them
 * to the window. Automatic placement works on a thread with its own copy of the pixels while a
 * nested event loop keeps the window answering.
 */
#include "TrimosaicView.h"

#include <algorithm>
#include <cmath>
#include <malloc.h>

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QTimer>
#include <QInputDialog>
#include <QProgressDialog>
#include <QPainter>
#include <QWidget>

#include <filesystem>

#include "AutoPlace.h"
#include "PointFile.h"
#include "WinApp.h"
#include "Clipboard.h"
#include "QtDC.h"
#include "RasterLimits.h"
#include "resource.h"

IMPLEMENT_DYNCREATE(CTrimosaicView)

namespace {
// clang-format off
const CCommandEntry<CTrimosaicView> kViewCommands[] = {
    {ID_CLEAR_ALL, &CTrimosaicView::OnClearAll},
    {ID_FILE_PRINT, &CView::OnFilePrint},
    {ID_FILE_PRINT_DIRECT, &CView::OnFilePrint},
    {ID_FILE_PRINT_PREVIEW, &CView::OnFilePrintPreview},
    {ID_EDIT_UNDO, &CTrimosaicView::OnEditUndo},
    {ID_EDIT_REDO, &CTrimosaicView::OnEditRedo},
    {ID_EDIT_COPY, &CTrimosaicView::OnEditCopy},
    {ID_EDIT_PASTE, &CTrimosaicView::OnEditPaste},
    {ID_EDIT_AUTO_PLACE, &CTrimosaicView::OnAutoPlace},
    {ID_VIEW_POINTS, &CTrimosaicView::OnViewPoints},
    {ID_FILE_OPEN_POINTS, &CTrimosaicView::OnOpenPoints},
    {ID_FILE_SAVE_POINTS, &CTrimosaicView::OnSavePoints},
    {ID_VIEW_EDGES, &CTrimosaicView::OnViewEdges},
    {ID_VIEW_ZOOM_IN, &CTrimosaicView::OnZoomIn},
    {ID_VIEW_ZOOM_OUT, &CTrimosaicView::OnZoomOut},
    {ID_VIEW_ACTUAL_SIZE, &CTrimosaicView::OnActualSize},
    {ID_VIEW_FIT, &CTrimosaicView::OnFitWindow},
};
// clang-format on

// A string row as Qt shows it.
QString Text(UINT nID) { return QString::fromStdString(AfxLoadString(nID)); }

// One nonzero side is enough here; FitZoom, which divides by both sides, tests each of them again.
bool HoldsPicture(const CRaster& r) { return r.m_nWidth != 0 || r.m_nHeight != 0; }

QRect ToQRect(const CRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }
// QRect::right() is the last column inside, CRect's right the first one outside, hence the + 1: a
// QRect at left 10 with width 5 has right() 14 and becomes a CRect ending at 15.
CRect ToCRect(const QRect& r) { return CRect(r.left(), r.top(), r.right() + 1, r.bottom() + 1); }
} // namespace

// The steps must stay in ascending order: OnZoomIn takes the first larger one, OnZoomOut walks
// them backwards, and SetZoom uses the two ends as its limits.
const std::vector<double>& CTrimosaicView::ZoomSteps()
{
    static const std::vector<double> steps = {1.0 / 32, 1.0 / 24, 1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4,
                                              1.0 / 3,  1.0 / 2,  2.0 / 3,  1.0,      1.5,     2.0,     3.0,
                                              4.0,      6.0,      8.0,      12.0,     16.0,    24.0,    32.0};
    return steps;
}

CTrimosaicView::CTrimosaicView() = default;

// Destroying a std::thread that is still joinable ends the program, so a worker left running is
// told to stop and waited for. The wait lasts until the placement notices the flag.
CTrimosaicView::~CTrimosaicView()
{
    if (m_pPlacement && m_pPlacement->worker.joinable()) {
        m_pPlacement->cancel = true;
        m_pPlacement->worker.join();
    }
}

BOOL CTrimosaicView::PreCreateWindow(CREATESTRUCT& cs) { return CView::PreCreateWindow(cs); }

namespace {
// What may run while a placement works: looking, not editing.
bool AnswersWhilePlacing(UINT nID)
{
    // A list of what is allowed, not of what is barred: a command added to the view stays blocked
    // during a placement until it is named here.
    switch (nID) {
    case ID_VIEW_POINTS:
    case ID_VIEW_EDGES:
    case ID_VIEW_ZOOM_IN:
    case ID_VIEW_ZOOM_OUT:
    case ID_VIEW_ACTUAL_SIZE:
    case ID_VIEW_FIT:
    case ID_APP_ABOUT:
    case ID_APP_EXIT:
    case AFX_IDW_TOOLBAR:
    case AFX_IDW_STATUS_BAR: return true;
    default: return false;
    }
}
} // namespace

// While a placement runs, a barred command reports true, so it counts as handled and does not go
// on to the base class; a probe for the same command gets false.
BOOL CTrimosaicView::OnCmdMsg(UINT nID, bool bProbe)
{
    // The rest waits: greyed, and a key that reaches it does nothing.
    if (IsPlacing() && !AnswersWhilePlacing(nID))
        return !bProbe;
    return DispatchCommand(this, kViewCommands, nID, bProbe) || CView::OnCmdMsg(nID, bProbe);
}

BOOL CTrimosaicView::OnUpdateCmdUI(CCmdUI* pCmdUI)
{
    bool picture = HasPicture();
    switch (pCmdUI->m_nID) {
    // Undo and redo ask the model rather than HasPicture, since points can be placed and taken
    // back without a picture too.
    case ID_EDIT_UNDO: pCmdUI->Enable(m_Model.CanUndo()); return TRUE;
    case ID_EDIT_REDO: pCmdUI->Enable(m_Model.CanRedo()); return TRUE;
    case ID_EDIT_COPY:
    case ID_EDIT_AUTO_PLACE:
    case ID_VIEW_ZOOM_IN:
    case ID_VIEW_ZOOM_OUT:
    case ID_VIEW_ACTUAL_SIZE: pCmdUI->Enable(picture); return TRUE;
    case ID_EDIT_PASTE: pCmdUI->Enable(UiServices().IsClipboardDibAvailable()); return TRUE;
    case ID_VIEW_FIT:
        pCmdUI->Enable(picture);
        pCmdUI->SetCheck(picture && m_bFit);
        return TRUE;
    case ID_VIEW_POINTS: pCmdUI->SetCheck(m_bShowPoints); return TRUE;
    case ID_VIEW_EDGES: pCmdUI->SetCheck(m_bShowEdges); return TRUE;
    default: return CView::OnUpdateCmdUI(pCmdUI);
    }
}

bool CTrimosaicView::HasPicture() const
{
    const CTrimosaicDoc* doc = GetDocument();
    return doc && HoldsPicture(doc->m_Display);
}

// ------------------------------------------------------------ coordinates

CPoint CTrimosaicView::ClientToPicture(CPoint client) const
{
    // Without a picture, points are plain client coordinates: this method, PictureToClient and the
    // drawing in OnDraw all apply neither zoom nor origin then.
    if (!HasPicture())
        return client;
    CPoint origin = GetContentOrigin();
    return CPoint(PictureCoordOf(client.x - origin.x, m_dZoom), PictureCoordOf(client.y - origin.y, m_dZoom));
}

CPoint CTrimosaicView::PictureToClient(MosaicPoint p) const
{
    if (!HasPicture())
        return CPoint(p.x, p.y);
    CPoint origin = GetContentOrigin();
    return CPoint(ScreenCoordOf(p.x, m_dZoom) + origin.x, ScreenCoordOf(p.y, m_dZoom) + origin.y);
}

// Used where a drag may leave the picture: with a width of 640, x = -5 becomes 0 and x = 700
// becomes 639.
MosaicPoint CTrimosaicView::ClampedPicturePoint(CPoint client) const
{
    CPoint p = ClientToPicture(client);
    if (!HasPicture())
        return {p.x, p.y};
    const CRaster& source = GetDocument()->m_Source;
    // The inner max keeps the upper bound from falling below 0 for a side of no length; std::clamp
    // is undefined when its bounds are crossed.
    return {std::clamp<int32_t>(p.x, 0, std::max<LONG>(0, source.m_nWidth - 1)),
            std::clamp<int32_t>(p.y, 0, std::max<LONG>(0, source.m_nHeight - 1))};
}

// The size is added after the conversion to the screen, so a marker covers four screen pixels each
// way at every zoom.
CRect CTrimosaicView::MarkerRect(MosaicPoint p) const
{
    CPoint c = PictureToClient(p);
    return CRect(c.x - 2, c.y - 2, c.x + 2, c.y + 2);
}

// Finds the point to grab or remove near a client position. The caller's found is written only
// when the result is true.
bool CTrimosaicView::PickPoint(CPoint client, MosaicPoint& found) const
{
    if (m_Model.PointCount() == 0)
        return false;
    // The pick distance is in screen pixels, so it is divided by the zoom for the search in the
    // picture: at zoom 0.5 the reach is twice kPickDistance, plus 2. Without a picture the two
    // scales are the same.
    double zoom = HasPicture() ? m_dZoom : 1.0;
    CPoint at = ClientToPicture(client);
    // The nearest point in the picture is the nearest on the screen, give or
    // take the rounding of both to pixels: search a little wider, then measure
    // on the screen.
    double reach = kPickDistance / zoom + 2;
    MosaicPoint nearest;
    if (!m_Model.FindNearestPoint({at.x, at.y}, int64_t(std::ceil(reach * reach)), nearest))
        return false;
    CPoint shown = PictureToClient(nearest);
    // The squares are taken in 64 bits, so that a nearest point far off the screen at a high zoom
    // does not overflow them.
    int64_t dx = shown.x - client.x, dy = shown.y - client.y;
    if (dx * dx + dy * dy > int64_t(kPickDistance) * kPickDistance)
        return false;
    found = nearest;
    return true;
}

// ------------------------------------------------------------ zoom and scroll

double CTrimosaicView::FitZoom() const
{
    // The smaller ratio decides, so both sides fit: 4000 x 3000 in a room of 1000 x 600 gives 0.25
    // and 0.2, and the zoom is 0.2. Where either size is empty the result is 1.0 and nothing is
    // divided.
    const CRaster& display = GetDocument()->m_Display;
    CSize room = GetClientSizeFor(CSize(0, 0));
    if (display.m_nWidth <= 0 || display.m_nHeight <= 0 || room.cx <= 0 || room.cy <= 0)
        return 1.0;
    // Never beyond 100%: only zooming in enlarges.
    return std::min({double(room.cx) / display.m_nWidth, double(room.cy) / display.m_nHeight, 1.0});
}

// The one place that sets m_dZoom, and with it the cache, the scroll sizes and the scroll
// position. It keeps the picture position under anchor where it is on the screen, as far as the
// scroll range allows. fit is remembered, so OnSize knows whether to fit again.
void CTrimosaicView::ApplyZoom(double zoom, CPoint anchor, bool fit)
{
    m_bFit = fit;
    if (!HasPicture()) {
        m_dZoom = 1.0;
        m_Cache.Reset(1.0, 0, 0);
        SetScrollSizes(CSize(0, 0));
        return;
    }
    const CRaster& display = GetDocument()->m_Display;
    // The old zoom and the old origin describe the same state, so both are read before m_dZoom and
    // the scroll sizes change; a mix of old and new would make the picture jump.
    double old = m_dZoom;
    CPoint origin = GetContentOrigin();
    // The picture position under the anchor, in picture pixels.
    double ux = (anchor.x - origin.x + 0.5) / old, uy = (anchor.y - origin.y + 0.5) / old;
    m_dZoom = zoom;
    // The scaled size is compared as well as the zoom, because another picture can arrive at the
    // same zoom.
    bool changed = m_Cache.Zoom() != zoom || m_Cache.ScaledSize() != QSize(ScaledExtent(display.m_nWidth, zoom),
                                                                           ScaledExtent(display.m_nHeight, zoom));
    if (changed)
        m_Cache.Reset(zoom, display.m_nWidth, display.m_nHeight);
    QSize scaled = m_Cache.ScaledSize();
    // No scroll while the bars settle: the repaint below shows all of it.
    m_scrollPos = CPoint(0, 0);
    SetScrollSizes(CSize(scaled.width(), scaled.height()));
    // Set to 0 again in case SetScrollSizes moved it, so that the scroll below starts from a known
    // position. The halves in the sums aim at pixel middles: from zoom 1 to 3 with the anchor at
    // 100 and no scroll before, ux is 100.5 and the new scroll 301.5 - 0.5 - 100 = 201.
    m_scrollPos = CPoint(0, 0);
    // Along a side where the picture is centred the scroll stays 0.
    ScrollToPosition(
        CPoint(LONG(std::lround(ux * zoom - 0.5 - anchor.x)), LONG(std::lround(uy * zoom - 0.5 - anchor.y))));
    if (changed || old != zoom)
        Invalidate(TRUE);
}

// Goes to a zoom the user chose, held between 1/32 and 32. Passing false ends the fitted state, so
// a later change of the window size leaves this zoom alone.
void CTrimosaicView::SetZoom(double zoom, CPoint anchor)
{
    zoom = std::clamp(zoom, ZoomSteps().front(), ZoomSteps().back());
    ApplyZoom(zoom, anchor, false);
}

namespace {
// Where keys zoom about: the mouse when it is over the view, else the middle.
CPoint ZoomAnchor(QWidget* widget)
{
    if (!widget)
        return CPoint();
    QPoint mouse = widget->mapFromGlobal(QCursor::pos());
    // The position alone would also match where another window covers the view, hence underMouse
    // as well.
    if (widget->rect().contains(mouse) && widget->underMouse())
        return CPoint(mouse.x(), mouse.y());
    return CPoint(widget->width() / 2, widget->height() / 2);
}
} // namespace

// Goes to the next larger step, also from a zoom between steps that fitting or the wheel left
// behind: 0.7 goes to 1. The factor 1.0001 keeps a zoom that equals a step but for rounding from
// counting as below it. On the largest step nothing happens.
void CTrimosaicView::OnZoomIn()
{
    if (!HasPicture())
        return;
    for (double step : ZoomSteps())
        if (step > m_dZoom * 1.0001) {
            SetZoom(step, ZoomAnchor(m_pWidget));
            return;
        }
}

// The mirror of OnZoomIn, searched from the large end: 0.7 goes to 2/3, and on the smallest step
// nothing happens.
void CTrimosaicView::OnZoomOut()
{
    if (!HasPicture())
        return;
    const auto& steps = ZoomSteps();
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (*it < m_dZoom / 1.0001) {
            SetZoom(*it, ZoomAnchor(m_pWidget));
            return;
        }
}

void CTrimosaicView::OnActualSize()
{
    if (HasPicture())
        SetZoom(1.0, ZoomAnchor(m_pWidget));
}

void CTrimosaicView::OnFitWindow()
{
    // The anchor hardly matters here, since a fitted picture has nowhere to scroll.
    if (HasPicture())
        ApplyZoom(FitZoom(), CPoint(0, 0), true);
}

// With Ctrl the wheel zooms about the pointer, otherwise it is left to the base class to scroll. A
// delta of 120, the usual notch, multiplies the zoom by 2^0.5, about 1.41, so two notches double
// it; a delta of 30 multiplies it by about 1.09.
BOOL CTrimosaicView::OnMouseWheel(UINT nFlags, short zDelta, CPoint point)
{
    if (!(nFlags & MK_CONTROL) || !HasPicture())
        return CScrollView::OnMouseWheel(nFlags, zDelta, point);
    // A notch is one step; a fine wheel gets there in smaller ones.
    double factor = std::pow(2.0, zDelta / 240.0);
    SetZoom(m_dZoom * factor, point);
    return TRUE;
}

void CTrimosaicView::OnSize(UINT nType, int cx, int cy)
{
    CScrollView::OnSize(nType, cx, cy);
    if (m_bFit && HasPicture()) {
        // Applied only if the zoom differs, so that a resize caused by setting the scroll sizes
        // does not go round again.
        double fit = FitZoom();
        if (fit != m_dZoom)
            ApplyZoom(fit, CPoint(0, 0), true);
    }
}

void CTrimosaicView::OnScrollChanged(CPoint oldPos) { CScrollView::OnScrollChanged(oldPos); }

// ------------------------------------------------------------ drawing

void CTrimosaicView::OnDraw(CDC* pDC)
{
    // With a picture this draws three layers: the scaled picture from the cache, the background
    // around it, then the overlays. Without one it draws the triangles in chance colours and the
    // points on them.
    CTrimosaicDoc* doc = GetDocument();
    if (!doc)
        return;
    const CRaster& display = doc->m_Display;
    RECT box;
    pDC->GetClipBox(&box);
    CRect clip(box);
    if (HoldsPicture(display)) {
        // The cache draws with a QPainter, which only a CQtDC offers; on another kind of device
        // context nothing is drawn.
        auto* qdc = dynamic_cast<CQtDC*>(pDC);
        QPainter* painter = qdc ? qdc->GetPainter() : nullptr;
        if (!painter)
            return;
        // The compare key resets the cache to no extent and merely invalidates the window, so the
        // real size is restored here at the next paint.
        if (m_Cache.ScaledSize() !=
            QSize(ScaledExtent(display.m_nWidth, m_dZoom), ScaledExtent(display.m_nHeight, m_dZoom)))
            m_Cache.Reset(m_dZoom, display.m_nWidth, display.m_nHeight);
        CPoint origin = GetContentOrigin();
        QRect area = ToQRect(clip);
        QRect picture(QPoint(origin.x, origin.y), m_Cache.ScaledSize());
        QRect shown = area.intersected(picture);
        // The cache is asked for a part in scaled picture coordinates, so the origin is taken off:
        // with the origin at -300, the window's column 0 is column 300 of the scaled picture. The
        // compare key swaps in the source raster; the colour transform serves the screen and
        // leaves the rasters as they are.
        if (!shown.isEmpty())
            m_Cache.Draw(*painter, m_bShowOriginal ? doc->m_Source : display, shown.translated(-origin.x, -origin.y),
                         shown.topLeft(), &doc->m_ScreenColors);
        // Around the picture, the window background.
        QColor background = m_pWidget ? m_pWidget->palette().color(QPalette::Window) : QColor(Qt::white);
        // Only the area outside the picture is filled; filling the whole clip first would make the
        // picture flicker.
        QRegion rest = QRegion(area).subtracted(QRegion(picture));
        for (const QRect& r : rest)
            painter->fillRect(r, background);
        DrawOverlays(pDC, clip);
        return;
    }
    DrawRandomTriangles(pDC);
    for (const MosaicPoint& p : Points())
        pDC->Ellipse(p.x - 2, p.y - 2, p.x + 2, p.y + 2);
}

void CTrimosaicView::DrawOverlays(CDC* pDC, const CRect& clip)
{
    if (m_bShowEdges) {
        auto* qdc = dynamic_cast<CQtDC*>(pDC);
        if (QPainter* painter = qdc ? qdc->GetPainter() : nullptr) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, false);
            // A pen of width 0 is cosmetic in Qt: one pixel wide whatever the scale.
            painter->setPen(QPen(QColor(40, 40, 40), 0));
            CPoint origin = GetContentOrigin();
            double z = m_dZoom;
            // The clip is widened by a pixel, so a line running just along its border is not
            // skipped.
            double l = clip.left - 1, t = clip.top - 1, r = clip.right + 1, b = clip.bottom + 1;
            m_Model.ForEachTriangle([&](const MosaicPoint& a, const MosaicPoint& p, const MosaicPoint& c) {
                // Corners go through the middle of their picture pixel, hence the 0.5: x = 10 at
                // zoom 4 with the origin at 0 is drawn at 42, inside the block 40 to 43 that shows
                // this pixel.
                QPointF qa((a.x + 0.5) * z + origin.x, (a.y + 0.5) * z + origin.y);
                QPointF qb((p.x + 0.5) * z + origin.x, (p.y + 0.5) * z + origin.y);
                QPointF qc((c.x + 0.5) * z + origin.x, (c.y + 0.5) * z + origin.y);
                // Drops triangles whose bounding box lies wholly beside the clip, which saves most
                // of the work when a small part is repainted.
                if (std::max({qa.x(), qb.x(), qc.x()}) < l || std::min({qa.x(), qb.x(), qc.x()}) > r ||
                    std::max({qa.y(), qb.y(), qc.y()}) < t || std::min({qa.y(), qb.y(), qc.y()}) > b)
                    return;
                // The first corner comes again at the end, since drawPolyline does not close the
                // outline.
                const QPointF corners[4] = {qa, qb, qc, qa};
                painter->drawPolyline(corners, 4);
            });
            painter->restore();
        }
    }
    if (!m_Area.IsRectEmpty()) {
        auto* qdc = dynamic_cast<CQtDC*>(pDC);
        if (QPainter* painter = qdc ? qdc->GetPainter() : nullptr) {
            // The area's right and bottom are exclusive, so 1 is taken off to reach its last
            // pixel.
            CPoint a = PictureToClient({m_Area.left, m_Area.top});
            CPoint b = PictureToClient({m_Area.right - 1, m_Area.bottom - 1});
            painter->save();
            painter->setPen(QPen(Qt::white, 0, Qt::DashLine));
            painter->drawRect(QRect(QPoint(a.x, a.y), QPoint(b.x, b.y)));
            painter->restore();
        }
    }
    if (!ShowsMarkers(m_Model.PointCount()))
        return;
    // The clip test saves an Ellipse call for each marker out of sight, which matters with many
    // thousand points.
    for (const MosaicPoint& p : Points()) {
        CRect m = MarkerRect(p);
        if (m.right <= clip.left || m.left >= clip.right || m.bottom <= clip.top || m.top >= clip.bottom)
            continue;
        pDC->Ellipse(m.left, m.top, m.right, m.bottom);
    }
}

void CTrimosaicView::DrawRandomTriangles(CDC* pDC)
{
    const auto& points = Points();
    // The triangles hold indices into the point list, so both lists must come from the same state
    // of the model.
    for (const Triangle& t : Triangles()) {
        const MosaicPoint& a = points[size_t(t.p1)];
        const MosaicPoint& b = points[size_t(t.p2)];
        const MosaicPoint& c = points[size_t(t.p3)];
        POINT corners[3] = {{a.x, a.y}, {b.x, b.y}, {c.x, c.y}};
        CRgn region;
        region.CreatePolygonRgn(corners, 3, WINDING);
        // The colours are drawn anew at each paint and kept nowhere. One statement per channel
        // fixes the order in which the numbers are taken; as arguments of a single call their
        // order would be open.
        BYTE blue = BYTE(m_Random.Next());
        BYTE green = BYTE(m_Random.Next());
        BYTE red = BYTE(m_Random.Next());
        CBrush brush(RGB(red, green, blue));
        pDC->FillRgn(&region, &brush);
        region.DeleteObject();
    }
}

// Prints the shown raster as large as the page allows, centred, without edges, markers or
// rectangle. Unlike FitZoom it also enlarges: 400 x 300 on a page of 2000 x 3000 gets scale 5,
// becomes 2000 x 1500 and starts 750 below the top.
void CTrimosaicView::OnPrint(CDC* pDC, CPrintInfo* pInfo)
{
    CTrimosaicDoc* doc = GetDocument();
    if (!doc || !HoldsPicture(doc->m_Display) || !pInfo || pInfo->m_rectDraw.IsRectEmpty()) {
        CView::OnPrint(pDC, pInfo);
        return;
    }
    const CRaster& display = doc->m_Display;
    const CRect& page = pInfo->m_rectDraw;
    double scale = std::min(double(page.Width()) / display.m_nWidth, double(page.Height()) / display.m_nHeight);
    // A very long, thin picture could round to a side of 0, so each side is at least 1.
    LONG w = std::max<LONG>(1, LONG(std::lround(display.m_nWidth * scale)));
    LONG h = std::max<LONG>(1, LONG(std::lround(display.m_nHeight * scale)));
    LONG x = page.left + (page.Width() - w) / 2, y = page.top + (page.Height() - h) / 2;
    display.Paint(pDC, CRect(x, y, x + w, y + h), CRect(0, 0, display.m_nWidth, display.m_nHeight), SRCCOPY);
}

// ------------------------------------------------------------ the document

void CTrimosaicView::OnInitialUpdate()
{
    // Attached before the base class runs, so that an OnUpdate it sets off already finds the model
    // bound to the rasters.
    EnsureAttached();
    CScrollView::OnInitialUpdate();
    // Keys scroll the picture from the start.
    if (m_pWidget)
        m_pWidget->setFocus();
}

// Starts the view again after a change of the document: drag, scaled cache and scroll are given up
// for every hint, while points, history and rectangle go only with a new picture.
void CTrimosaicView::OnUpdate(CView* sender, LPARAM hint, CObject* hintObject)
{
    // A new picture: the model paints it afresh, and nothing of the scaled
    // one can be kept.
    if (CTrimosaicDoc* doc = GetDocument()) {
        // The model keeps pointers to the document's two rasters, so binding once is enough; later
        // pictures come into the same objects and need only PictureChanged.
        if (!m_bAttached) {
            m_Model.Attach(&doc->m_Source, &doc->m_Display);
            m_bAttached = true;
        } else {
            m_Model.PictureChanged();
        }
        if (hint == CTrimosaicDoc::kHintNewPicture) {
            // A placement for the old picture has nothing to give the new one.
            if (m_pPlacement)
                m_pPlacement->cancel = true;
            m_Area = CRect();
            // The display already shows the picture as loaded.
            m_Model.SetPoints({});
            // Cleared after SetPoints, so that the emptying itself cannot be undone and bring the
            // old picture's points back.
            m_Model.ClearHistory();
        }
    }
    // The drag is dropped rather than finished, since its point may have gone with the old
    // picture.
    m_bDragging = false;
    m_Cache.Reset(m_dZoom, 0, 0);
    // A new picture larger than the window opens fitted, one that fits at 100%.
    if (hint == CTrimosaicDoc::kHintNewPicture && HasPicture()) {
        const CRaster& display = GetDocument()->m_Display;
        CSize room = GetClientSizeFor(CSize(0, 0));
        // Either side being too large is enough: 1200 x 500 in a room of 1000 x 600 opens fitted,
        // at about 0.83.
        m_bFit = display.m_nWidth > room.cx || display.m_nHeight > room.cy;
    }
    // Other hints come through here too: unless the view is fitted, the zoom returns to 100% and
    // the scroll to the top left.
    if (m_bFit && HasPicture())
        ApplyZoom(FitZoom(), CPoint(0, 0), true);
    else
        ApplyZoom(1.0, CPoint(0, 0), false);
    m_scrollPos = CPoint(0, 0);
    ScrollToPosition(CPoint(0, 0));
    CView::OnUpdate(sender, hint, hintObject);
}

// Tells the document what an edit did. The two reports are separate because a point can be placed
// without a pixel changing, as with the first points, which form no triangle.
void CTrimosaicView::Edited(const MosaicChange& change)
{
    CTrimosaicDoc* doc = GetDocument();
    if (!doc)
        return;
    if (!change.dirty.IsRectEmpty())
        doc->OnMosaicPainted();
    // Placed points are work too, markers only or not.
    if (change.done)
        doc->OnPointsEdited();
    // The model counts the steps it had to drop from its history; comparing with the count last
    // seen shows the message once for each time it grew.
    if (m_Model.DroppedSteps() != m_nDroppedSteps) {
        m_nDroppedSteps = m_Model.DroppedSteps();
        doc->ShowStatus(AfxLoadString(IDS_HISTORY_DROPPED));
    }
}

// Repaints what an edit changed and no more. before holds the positions whose markers may have to
// go or come. With everyMarker only its size counts: the caller knows how many points there were
// but not which ones moved, so the whole window is repainted if markers were or are on show.
void CTrimosaicView::Repaint(const MosaicChange& change, const std::vector<MosaicPoint>& before, bool everyMarker)
{
    if (!HasPicture()) {
        Invalidate(FALSE);
        return;
    }
    CPoint origin = GetContentOrigin();
    if (!change.dirty.IsRectEmpty()) {
        // The cached part has to be dropped as well as the screen part; otherwise the next paint
        // would show the old scaled pixels.
        QRect scaled = m_Cache.Invalidate(ToQRect(change.dirty));
        if (!scaled.isEmpty()) {
            // Edges drawn over the mosaic reach a pixel past their ends.
            CRect screen = ToCRect(scaled.translated(origin.x, origin.y).adjusted(-2, -2, 2, 2));
            InvalidateRect(&screen, FALSE);
        }
    }
    size_t now = m_Model.PointCount();
    if (everyMarker && (m_bShowPoints || ShowsMarkers(now) || ShowsMarkers(before.size()))) {
        Invalidate(FALSE);
        return;
    }
    // Markers that went or came: the moved points' ones, and all of them
    // where the rule that shows markers for one or two points turns them on or off.
    auto mark = [&](MosaicPoint p) {
        // One pixel wider than the marker on each side, so the outline of the ellipse is wholly
        // repainted.
        CRect r = MarkerRect(p);
        r = CRect(r.left - 1, r.top - 1, r.right + 1, r.bottom + 1);
        InvalidateRect(&r, FALSE);
    };
    if (ShowsMarkers(before.size()) || m_bShowPoints)
        for (MosaicPoint p : before)
            mark(p);
    // Covers markers that have just come on because few points are left. With m_bShowPoints set
    // the others were on already, and the callers put the changed positions into before.
    if (ShowsMarkers(now) && !m_bShowPoints)
        for (MosaicPoint p : Points())
            mark(p);
}

// ------------------------------------------------------------ mouse

void CTrimosaicView::EnsureAttached()
{
    // May be called before every edit: once attached it does nothing.
    if (m_bAttached || !GetDocument())
        return;
    m_Model.Attach(&GetDocument()->m_Source, &GetDocument()->m_Display);
    m_bAttached = true;
}

// The checks go in order of precedence: Space pans, Shift draws the rectangle, Ctrl near a point
// grabs it, and the rest places a point. Ctrl with no point in reach therefore also places one.
void CTrimosaicView::OnLButtonDown(UINT nFlags, CPoint point)
{
    if (!GetDocument() || IsPlacing())
        return;
    if (m_bSpaceHeld) {
        OnMButtonDown(nFlags, point);
        return;
    }
    if ((nFlags & MK_SHIFT) && HasPicture()) {
        m_bDrawingArea = true;
        m_AreaFrom = ClampedPicturePoint(point);
        SetArea(CRect());
        return;
    }
    EnsureAttached();
    if (m_bDragging)
        FinishDrag();
    MosaicPoint picked;
    if ((nFlags & MK_CONTROL) && PickPoint(point, picked)) {
        m_bDragging = true;
        // m_DragFrom stays at the start while m_DragAt follows the mouse; m_nDragSteps counts the
        // moves the model has recorded, which FinishDrag takes back.
        m_DragFrom = m_DragAt = picked;
        m_nDragSteps = 0;
        return;
    }
    CPoint at = ClientToPicture(point);
    size_t count = m_Model.PointCount();
    std::vector<MosaicPoint> before;
    // If markers show merely because there are few points, one more may turn them off, so the old
    // positions are remembered for erasing.
    if (ShowsMarkers(count) && !m_bShowPoints)
        before = Points();
    MosaicChange change = m_Model.AddPoint({at.x, at.y});
    Edited(change);
    // The count tells whether the model took the point; a click it did not take needs no new
    // marker.
    if (m_bShowPoints && m_Model.PointCount() > count)
        before.push_back({at.x, at.y});
    Repaint(change, before, false);
    CView::OnLButtonDown(nFlags, point);
}

void CTrimosaicView::OnMouseMove(UINT nFlags, CPoint point)
{
    if (m_bPanning) {
        // Worked out from where the pan began, not from the last move, so the picture stays under
        // the pointer even after the scroll has been held at an edge.
        ScrollToPosition(CPoint(m_PanScroll.x - (point.x - m_PanFrom.x), m_PanScroll.y - (point.y - m_PanFrom.y)));
        return;
    }
    if (m_bDrawingArea) {
        MosaicPoint to = ClampedPicturePoint(point);
        // Sorts the two corners, since the drag may go any way, and adds 1 because right and
        // bottom are exclusive: from x = 10 back to x = 4 gives 4 to 11, seven pixels.
        SetArea(CRect(std::min(m_AreaFrom.x, to.x), std::min(m_AreaFrom.y, to.y), std::max(m_AreaFrom.x, to.x) + 1,
                      std::max(m_AreaFrom.y, to.y) + 1));
        return;
    }
    if (!m_bDragging)
        return;
    // The button was released where the view did not hear of it; the drag ends at the last
    // position it reached.
    if (!(nFlags & MK_LBUTTON)) {
        FinishDrag();
        return;
    }
    MosaicPoint to = ClampedPicturePoint(point);
    // At a high zoom many mouse moves stay within one picture pixel and must not each become a
    // step.
    if (to == m_DragAt)
        return;
    MosaicChange change = m_Model.MovePoint(m_DragAt, to);
    // A refused move leaves m_DragAt on the last accepted place, from which the next move starts.
    if (!change.done)
        return;
    // A step too large for the history empties it: the moves before it are
    // gone, and the drag's one step starts from here.
    if (!m_Model.CanUndo()) {
        m_nDragSteps = 0;
        m_DragFrom = to;
    } else {
        ++m_nDragSteps;
    }
    MosaicPoint was = m_DragAt;
    m_DragAt = to;
    // Edited is not called during the drag: FinishDrag reports it once, as a single move.
    Repaint(change, {was, to}, false);
}

void CTrimosaicView::OnLButtonUp(UINT nFlags, CPoint point)
{
    if (m_bPanning) {
        m_bPanning = false;
        return;
    }
    if (m_bDrawingArea) {
        // Takes the release position into the rectangle. One narrower or lower than 2 pixels is
        // then dropped, so a drag along a single row counts as none.
        OnMouseMove(nFlags | MK_LBUTTON, point);
        m_bDrawingArea = false;
        // A Shift-click without a drag takes the rectangle away.
        if (m_Area.Width() < 2 || m_Area.Height() < 2)
            SetArea(CRect());
        return;
    }
    if (!m_bDragging)
        return;
    // The flags of a release no longer hold the left button; without adding it, OnMouseMove would
    // end the drag before taking this last position.
    OnMouseMove(nFlags | MK_LBUTTON, point);
    FinishDrag();
}

// Folds a drag into one undo step: the recorded moves are undone, then the point goes from start
// to end in one move. A drag from (10,10) by way of (12,10) to (15,11) is two undos and one move
// from (10,10) to (15,11).
void CTrimosaicView::FinishDrag()
{
    if (!m_bDragging)
        return;
    m_bDragging = false;
    if (m_nDragSteps == 0)
        return;
    std::vector<MosaicPoint> touched{m_DragAt};
    for (int i = 0; i < m_nDragSteps; ++i) {
        MosaicChange back = m_Model.Undo();
        if (!back.done)
            break;
        // Each undo repaints triangles that the final move may not touch, so its area is dropped
        // from the cache separately.
        m_Cache.Invalidate(ToQRect(back.dirty));
    }
    MosaicChange change = m_Model.MovePoint(m_DragFrom, m_DragAt);
    m_nDragSteps = 0;
    Edited(change);
    touched.push_back(m_DragFrom);
    Repaint(change, touched, false);
}

void CTrimosaicView::OnRButtonDown(UINT, CPoint point)
{
    EnsureAttached();
    if (m_bDragging || IsPlacing())
        return;
    MosaicPoint picked;
    if (!PickPoint(point, picked))
        return;
    // Where few points show markers by themselves, removing one can change that for all, so all
    // are remembered. With m_bShowPoints set the others stay on show, and the one taken is enough.
    std::vector<MosaicPoint> before = ShowsMarkers(m_Model.PointCount()) ? Points() : std::vector<MosaicPoint>{picked};
    if (m_bShowPoints)
        before = {picked};
    MosaicChange change = m_Model.RemovePoint(picked);
    Edited(change);
    Repaint(change, before, false);
}

void CTrimosaicView::SetArea(const CRect& area)
{
    if (area == m_Area)
        return;
    m_Area = area;
    Invalidate(FALSE);
}

// Also reached from the left button while Space is held. An open drag is finished first, because
// OnMouseMove looks at panning before dragging.
void CTrimosaicView::OnMButtonDown(UINT, CPoint point)
{
    if (m_bDragging)
        FinishDrag();
    m_bPanning = true;
    m_PanFrom = point;
    m_PanScroll = GetScrollPosition();
}

void CTrimosaicView::OnMButtonUp(UINT, CPoint) { m_bPanning = false; }

BOOL CTrimosaicView::OnKeyDown(UINT nChar, bool bRepeat)
{
    CSize client = GetClientSizeFor(GetTotalSize());
    CPoint at = GetScrollPosition();
    // An arrow key moves a tenth of the shorter side, but at least 16 pixels. In a window of 800 x
    // 600 that is 60, and a page is 600 - 60 = 540, so a strip of the last page stays in sight.
    LONG step = std::max<LONG>(16, std::min(client.cx, client.cy) / 10);
    switch (nChar) {
    case VK_LEFT: at.x -= step; break;
    case VK_RIGHT: at.x += step; break;
    case VK_UP: at.y -= step; break;
    case VK_DOWN: at.y += step; break;
    case VK_PRIOR: at.y -= std::max<LONG>(1, client.cy - step); break;
    case VK_NEXT: at.y += std::max<LONG>(1, client.cy - step); break;
    case VK_HOME: at = CPoint(0, 0); break;
    // The total size lies beyond the last scroll position; ScrollToPosition is left to hold it at
    // the end.
    case VK_END: at = CPoint(GetTotalSize().cx, GetTotalSize().cy); break;
    case VK_SPACE: m_bSpaceHeld = true; return TRUE;
    case kCompareKey:
        if (!bRepeat && HasPicture() && !m_bShowOriginal) {
            m_bShowOriginal = true;
            // The cache holds scaled pixels of one raster, so switching between mosaic and source
            // must empty it, here and again on release.
            m_Cache.Reset(m_dZoom, 0, 0);
            Invalidate(FALSE);
        }
        return TRUE;
    default: return FALSE;
    }
    ScrollToPosition(at);
    return TRUE;
}

BOOL CTrimosaicView::OnKeyUp(UINT nChar, bool bRepeat)
{
    // A held key can send releases while it repeats. They are swallowed, so panning and comparing
    // last until the real one.
    if (bRepeat)
        return nChar == VK_SPACE || nChar == kCompareKey;
    if (nChar == VK_SPACE) {
        m_bSpaceHeld = false;
        return TRUE;
    }
    if (nChar != kCompareKey)
        return FALSE;
    if (m_bShowOriginal) {
        m_bShowOriginal = false;
        m_Cache.Reset(m_dZoom, 0, 0);
        Invalidate(FALSE);
    }
    return TRUE;
}

// ------------------------------------------------------------ edit commands

void CTrimosaicView::OnClearAll()
{
    EnsureAttached();
    if (m_bDragging)
        FinishDrag();
    // Read before Clear, after which the count is 0 in either case.
    bool hadPoints = m_Model.PointCount() > 0;
    MosaicChange change = m_Model.Clear();
    if (CTrimosaicDoc* doc = GetDocument()) {
        // Edited is passed over here: it would report changed pixels as a painted mosaic, while
        // the raster now shows the picture as loaded.
        doc->OnMosaicCleared();
        if (hadPoints)
            doc->OnPointsEdited();
    }
    m_Cache.Invalidate(ToQRect(change.dirty));
    if (!HasPicture())
        m_Cache.Reset(m_dZoom, 0, 0);
    Invalidate(TRUE);
}

void CTrimosaicView::OnEditUndo()
{
    EnsureAttached();
    // An open drag is folded into one step first, so this undo takes back the whole drag and not
    // its last small move.
    if (m_bDragging)
        FinishDrag();
    size_t count = m_Model.PointCount();
    MosaicChange change = m_Model.Undo();
    if (!change.done)
        return;
    Edited(change);
    // Filled with default points, as Repaint reads only the size when everyMarker is set.
    Repaint(change, std::vector<MosaicPoint>(count), true);
}

void CTrimosaicView::OnEditRedo()
{
    EnsureAttached();
    if (m_bDragging)
        FinishDrag();
    size_t count = m_Model.PointCount();
    MosaicChange change = m_Model.Redo();
    if (!change.done)
        return;
    Edited(change);
    Repaint(change, std::vector<MosaicPoint>(count), true);
}

void CTrimosaicView::OnEditCopy()
{
    CTrimosaicDoc* doc = GetDocument();
    if (!doc || !HoldsPicture(doc->m_Display))
        return;
    try {
        // The raster itself is copied, so edges, markers and the screen's colour transform are not
        // part of it.
        CopyToClipboard(doc->m_Display);
    } catch (...) {
        // The clipboard keeps what it held.
    }
}

// Makes picture the document's new, unsaved one, with meta. False when the user keeps the current
// picture or the copy fails. The rasters are handed over by reference, so the caller should not
// count on their content afterwards.
bool CTrimosaicView::TakePicture(CRaster& picture, CRasterMetadata& meta)
{
    CTrimosaicDoc* doc = GetDocument();
    if (!doc || !doc->SaveModified())
        return false;
    CRaster shown(picture);
    // A copy that ran out of memory shows in its width. This comes before OnNewDocument, so on
    // failure the current picture stays.
    if (shown.m_nWidth != picture.m_nWidth)
        return false;
    // A new, untitled picture that no file holds yet.
    doc->OnNewDocument();
    doc->ShowNewPicture(picture, shown, std::string(), &meta);
    // Set last: no file holds this picture yet, so closing it has to ask.
    doc->SetModifiedFlag(TRUE);
    return true;
}

void CTrimosaicView::OnEditPaste()
{
    if (m_bDragging)
        FinishDrag();
    CRaster pasted, picture;
    CRasterMetadata meta;
    // A picture file on the clipboard (a photo copied as it is) carries its
    // orientation and profile: it opens as the file would. A bitmap has none.
    bool ok = false;
    {
        CRasterQuietScope quiet;
        // The clipboard service calls this back with the file's bytes; exceptions are caught
        // inside, so a damaged file counts as no picture rather than breaking out through the
        // service.
        ok = UiServices().TakeClipboardFile([&](const BYTE* data, size_t size) {
            try {
                return LoadUprightRaster(pasted, data, size, &meta) != 0;
            } catch (...) {
                return false;
            }
        });
    }
    if (!ok) {
        // A failed load may have left part of a picture or its metadata behind, which must not mix
        // with the bitmap tried next.
        pasted = CRaster();
        meta.Clear();
        try {
            ok = CopyFromClipboard(pasted) != 0;
        } catch (...) {
            ok = false;
        }
    }
    if (!ok) {
        // Nothing that is a picture: the command had nothing to do.
        return;
    }
    // The rest of the view counts on 24-bit pixels: OnAutoPlace, for one, copies three bytes for
    // each.
    if (!ConvertTo24Bits(pasted, picture)) {
        AfxMessageBox(AfxLoadString(IDS_CANNOT_PASTE).c_str());
        return;
    }
    TakePicture(picture, meta);
}

void CTrimosaicView::OnAutoPlace()
{
    CTrimosaicDoc* doc = GetDocument();
    if (!HasPicture() || !doc)
        return;
    if (m_bDragging)
        FinishDrag();
    EnsureAttached();
    QWidget* owner = m_pWidget ? m_pWidget->window() : nullptr;
    const CRaster& source = doc->m_Source;
    // Multiplied in 64 bits, then capped at a million: 100 x 50 allows 5000 points, 4000 x 3000
    // allows 1000000. Fewer than 4 pixels cannot meet the dialog's minimum.
    int most = int(std::min<int64_t>(int64_t(source.m_nWidth) * source.m_nHeight, 1000000));
    if (most < 4)
        return;
    // Placed points are the user's: replace them, or keep them and add to them.
    bool keep = false;
    if (m_Model.PointCount() > 0) {
        switch (AfxMessageBox(AfxLoadString(IDS_AUTO_PLACE_REPLACE).c_str(), MB_YESNOCANCEL | MB_ICONQUESTION)) {
        case IDYES: break;
        case IDNO: keep = true; break;
        default: return;
        }
    }
    QInputDialog ask(owner);
    ask.setWindowTitle(Text(IDS_AUTO_PLACE));
    ask.setLabelText(Text(IDS_AUTO_PLACE_COUNT));
    ask.setInputMode(QInputDialog::IntInput);
    ask.setIntRange(4, most);
    ask.setIntStep(100);
    // The last count may exceed what this smaller picture allows.
    ask.setIntValue(std::clamp(m_nAutoCount, 4, most));
    ask.setOkButtonText(Text(IDS_OK));
    ask.setCancelButtonText(Text(IDS_CANCEL));
    if (ask.exec() != QDialog::Accepted)
        return;
    m_nAutoCount = ask.intValue();

    auto run = std::make_unique<CPlacement>();
    CRect area = m_Area;
    // An empty rectangle, or one beside the picture, has no intersection; the whole picture is
    // used then.
    if (!area.IntersectRect(area, CRect(0, 0, source.m_nWidth, source.m_nHeight)))
        area = CRect(0, 0, source.m_nWidth, source.m_nHeight);
    // The placement sees only the rectangle, cut out of the picture.
    if (!run->source.SetDimensions(area.Width(), area.Height(), 24, 1))
        return;
    // Copies only the pixels, not row padding: with area.left at 10 a row starts 30 bytes in. The
    // worker gets its own pixels because the document's raster may be replaced while the window
    // goes on answering.
    for (LONG y = 0; y < area.Height(); ++y)
        std::memcpy(run->source.GetRow(y), source.GetRow(area.top + y) + 3 * size_t(area.left),
                    3 * size_t(area.Width()));
    // The plain pointer is for the thread and the handlers below; m_pPlacement owns the object,
    // and it must outlive the worker, which is joined before it is released.
    CPlacement* placement = run.get();
    m_pPlacement = std::move(run);
    size_t count = size_t(m_nAutoCount);
    placement->worker = std::thread([placement, count] {
        AutoPlaceOptions options;
        options.cancel = &placement->cancel;
        options.progress = [placement](double done) {
            // Thousandths, to match the progress range of 0 to 1000. Relaxed order is enough,
            // since no other data depends on this number.
            placement->permille.store(int(std::clamp(done, 0.0, 1.0) * 1000), std::memory_order_relaxed);
            return true;
        };
        placement->placed = AutoPlacePoints(placement->source, count, placement->points, options);
        // Stored last and with release order, so whoever reads true with acquire also sees placed
        // and points complete.
        placement->finished.store(true, std::memory_order_release);
    });

    // Not modal: the window goes on repainting, its menus and its close button answer.
    QProgressDialog progress(Text(IDS_AUTO_PLACE_PROGRESS), Text(IDS_CANCEL), 0, 1000, owner);
    progress.setWindowTitle(Text(IDS_AUTO_PLACE));
    progress.setWindowModality(Qt::NonModal);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(0);
    progress.setValue(0);
    progress.show();
    QEventLoop loop;
    // Connected with loop as the context, so the handlers go when it does and cannot be called
    // with a placement already freed.
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [placement] { placement->cancel = true; });
    QObject::connect(&progress, &QDialog::rejected, &loop, [placement] { placement->cancel = true; });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (placement->finished.load(std::memory_order_acquire)) {
            loop.quit();
            return;
        }
        // Closed or cancelled however it was (Escape, its close button, cancel()): the points are not wanted.
        if (progress.wasCanceled() || !progress.isVisible())
            placement->cancel = true;
        progress.setValue(placement->permille.load(std::memory_order_relaxed));
    });
    poll.start(30);
    // A worker that is already done needs no loop. Should it finish just after this test, the next
    // tick of the timer ends the loop.
    if (!placement->finished.load(std::memory_order_acquire))
        loop.exec();
    poll.stop();
    placement->worker.join();
    // Emptying m_pPlacement ends the placing state; from here on done owns the results.
    std::unique_ptr<CPlacement> done = std::move(m_pPlacement);
    progress.hide();
    // Read after the join, since a cancel can arrive when the search is already done. OnUpdate
    // sets it for a new picture too, whose points these would not be.
    bool cancelled = done->cancel.load();
    std::vector<MosaicPoint> points = std::move(done->points);
    bool placed = done->placed;
    done.reset();
    // The search's scratch goes back to the system, not only to the heap.
    malloc_trim(0);
    if (!placed || cancelled || points.empty())
        return;
    // The worker counted from the corner of the rectangle: with area.left at 200, x = 15 becomes
    // 215.
    for (MosaicPoint& p : points)
        p = {p.x + int32_t(area.left), p.y + int32_t(area.top)};
    // The user's points that stay (all of them to keep them, else those
    // outside the rectangle, which is the whole picture without one) never
    // move; the placed ones join them.
    bool whole = area == CRect(0, 0, source.m_nWidth, source.m_nHeight);
    if (keep || !whole) {
        // Orders by x, then by y. Sort and search must share it, or duplicates would be missed.
        auto less = [](const MosaicPoint& a, const MosaicPoint& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
        std::vector<MosaicPoint> mine;
        for (const MosaicPoint& p : Points())
            if (keep || !area.PtInRect(CPoint(p.x, p.y)))
                mine.push_back(p);
        std::sort(mine.begin(), mine.end(), less);
        // Only this sorted front part is searched; the points appended below are out of order, and
        // including them would break the binary search.
        size_t kept = mine.size();
        for (const MosaicPoint& p : points)
            if (!std::binary_search(mine.begin(), mine.begin() + ptrdiff_t(kept), p, less))
                mine.push_back(p);
        points.swap(mine);
    }
    MosaicChange change = m_Model.SetPoints(points);
    Edited(change);
    // The whole window is invalidated next, so Repaint is not needed; the cache still has to learn
    // which part changed.
    m_Cache.Invalidate(ToQRect(change.dirty));
    Invalidate(FALSE);
}

// Stops a running placement and returns once its worker has finished. OnAutoPlace, waiting further
// up the stack, cleans up only after this call has returned, so m_pPlacement can still be set
// then.
void CTrimosaicView::CancelPlacement()
{
    if (!m_pPlacement)
        return;
    m_pPlacement->cancel = true;
    // The placement's own loop sees it finish and drops its points.
    while (m_pPlacement && !m_pPlacement->finished.load(std::memory_order_acquire))
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
}

// ------------------------------------------------------------ point files

namespace {
// The part after the last slash, for messages: "/home/points.txt" gives "points.txt", and a path
// without a slash comes back whole.
std::string NameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

// Replaces the points with those of a file. They are read into a local list first, so a file that
// cannot be read leaves the current points alone, and its entry goes from the recent list.
bool CTrimosaicView::OpenPointFile(const std::string& path)
{
    std::vector<MosaicPoint> points;
    std::string error;
    // The recent list gets the full path; a relative one would lose its meaning when the working
    // directory changes.
    std::string absolute = std::filesystem::absolute(path).string();
    if (!ReadPointFile(path, points, error)) {
        AfxMessageBox((AfxLoadString(IDS_CANNOT_OPEN_POINTS) + "\n" + NameOf(path) + ": " + error).c_str());
        if (AfxGetApp())
            AfxGetApp()->RemoveFromRecentFileList(absolute);
        return false;
    }
    if (m_bDragging)
        FinishDrag();
    EnsureAttached();
    MosaicChange change = m_Model.SetPoints(points);
    Edited(change);
    m_Cache.Invalidate(ToQRect(change.dirty));
    Invalidate(FALSE);
    if (AfxGetApp())
        AfxGetApp()->AddToRecentFileList(absolute);
    return true;
}

void CTrimosaicView::OnOpenPoints()
{
    std::string filter = AfxLoadString(IDS_POINT_FILTER);
    CFileDialog dialog(true, nullptr, nullptr, OFN_HIDEREADONLY, filter.c_str());
    if (dialog.DoModal() == IDOK)
        OpenPointFile(dialog.GetPathName());
}

// Stores the points on their own. The document's modified state is not touched, as the mosaic
// itself is still unsaved.
void CTrimosaicView::OnSavePoints()
{
    std::string filter = AfxLoadString(IDS_POINT_FILTER);
    CFileDialog dialog(false, "txt", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter.c_str());
    if (dialog.DoModal() != IDOK)
        return;
    std::string path = dialog.GetPathName();
    if (!WritePointFile(path, Points())) {
        AfxMessageBox((AfxLoadString(IDS_CANNOT_SAVE_POINTS) + "\n" + NameOf(path)).c_str());
        return;
    }
    if (AfxGetApp())
        AfxGetApp()->AddToRecentFileList(std::filesystem::absolute(path).string());
    if (CTrimosaicDoc* doc = GetDocument())
        doc->ShowStatus(AfxFormatString1(IDS_SAVED, NameOf(path)));
}

// ------------------------------------------------------------ view commands

void CTrimosaicView::OnViewPoints()
{
    // Markers and edges are drawn over the cached picture at each paint, so switching them needs a
    // repaint but no reset of the cache.
    m_bShowPoints = !m_bShowPoints;
    Invalidate(FALSE);
}

void CTrimosaicView::OnViewEdges()
{
    m_bShowEdges = !m_bShowEdges;
    Invalidate(FALSE);
}

BOOL CTrimosaicView::OnPreparePrinting(CPrintInfo* pInfo) { return DoPreparePrinting(pInfo); }

void CTrimosaicView::OnBeginPrinting(CDC*, CPrintInfo*) {}

void CTrimosaicView::OnEndPrinting(CDC*, CPrintInfo*) {}
