#pragma once
// The one document: the picture as loaded and the picture as shown.
#include "Document.h"
#include "Raster.h"
#include "RasterDisplay.h"
#include "RasterMetadata.h"
#include "UiServices.h"

class CTrimosaicDoc : public CDocument {
    DECLARE_DYNCREATE(CTrimosaicDoc)

public:
    CTrimosaicDoc();
    ~CTrimosaicDoc() override;

    BOOL OnNewDocument() override;
    void Serialize(CArchive& ar) override;
    // The template's own open, for a caller that goes around the
    // application's OpenDocumentFile: loads the picture, and the template
    // then takes its name as the document's file.
    BOOL OnOpenDocument(const char* pathName) override;
    // Stores the picture as shown, in the format of the name's extension.
    BOOL OnSaveDocument(const char* pathName) override;
    std::string GetSaveFilter() const override;
    // The save filter's entry of the SVG with the picture under its triangles.
    int SvgWithPictureIndex() const;
    // The save target once there is one; before, "<picture>-mosaic.<ext>"
    // beside the picture, so the picture itself is never proposed.
    std::string GetSaveProposal() const override;

    // File Open (57601).
    void OnOpenImage();
    // Shows the picture at pathName in place of the current one, once a
    // modified mosaic has been saved or given up. The picture names the
    // document but is not its save target: Save asks where to store the
    // mosaic. False when the picture would not load (reported) or the user
    // kept the current one.
    BOOL OpenPicture(const char* pathName, BOOL bAddToMRU = TRUE);
    // Every route to a new picture ends here: source and shown become the
    // document's rasters, path (empty for a picture from no file) names it,
    // meta (none when null) goes with it, and the views start again with no
    // points and an empty history.
    void ShowNewPicture(CRaster& source, CRaster& shown, const std::string& path, CRasterMetadata* meta = nullptr);
    // The hint of UpdateAllViews that says the picture is a new one.
    static constexpr LPARAM kHintNewPicture = 1;
    // Loads a picture into both rasters, as 24-bit pixels turned upright by
    // its EXIF orientation, and keeps its metadata. On failure both keep
    // what they held and the result is false.
    bool LoadPicture(const char* pathName);

    // The view has painted into m_Display: the picture shown has changed.
    void OnMosaicPainted();
    // "clear all" has put the picture as loaded back on show; that is a
    // change only where a mosaic was shown.
    void OnMosaicCleared();
    // A point was placed, moved or taken, or a step undone: with a picture,
    // that is work to keep, whether or not the picture shown changed.
    void OnPointsEdited();
    void SetPathName(const std::string& path, BOOL bAddToMRU = TRUE) override;

    BOOL OnCmdMsg(UINT nID, bool bProbe = false) override;
    // Puts text in the status bar's message pane until the next prompt.
    void ShowStatus(const std::string& text);

    CRaster m_Source;             // the picture as loaded
    CRaster m_Display;            // the picture the mosaic paints into and the view shows
    std::string m_strPicturePath; // where m_Source came from; empty before a picture
    // The picture's profile, EXIF (orientation 1) and XMP: saved with the mosaic.
    CRasterMetadata m_Metadata;
    // The profile's colours on the screen; the rasters keep the file's values.
    CRasterDisplayTransform m_ScreenColors;

private:
    // Reads a picture upright as 24-bit pixels into source and a copy into
    // shown, its metadata into meta.
    static bool ReadPicture(const char* pathName, CRaster& source, CRaster& shown, CRasterMetadata& meta);
    // The picture's metadata, and the screen's colours for its profile.
    void TakeMetadata(CRasterMetadata* meta);

    // Kept, so the dialog opens where the last picture came from.
    CFileDialog m_OpenDialog;
    // m_Display holds a fill rather than the picture as loaded.
    bool m_bMosaicShown = false;
};

// raster as 24-bit pixels; false when it holds no picture or memory runs out.
bool ConvertTo24Bits(const CRaster& raster, CRaster& out);
