#pragma once
// The one document: the picture as loaded and the picture as shown.
#include "Framework.h"
#include "Raster.h"
#include "UiServices.h"

class CTrimosaicDoc : public CDocument {
    DECLARE_DYNCREATE(CTrimosaicDoc)

public:
    CTrimosaicDoc();
    ~CTrimosaicDoc() override;

    BOOL OnNewDocument() override;
    void Serialize(CArchive& ar) override;
    // A picture named on the command line opens as File Open opens one.
    BOOL OnOpenDocument(const char* pathName) override;
    // Stores the picture as shown, in the format of the name's extension.
    BOOL OnSaveDocument(const char* pathName) override;
    std::string GetSaveFilter() const override;

    // File Open (57601).
    void OnOpenImage();
    // Loads a picture into both rasters, as 24-bit pixels. On failure both
    // keep what they held and the result is false.
    bool LoadPicture(const char* pathName);

    BOOL OnCmdMsg(UINT nID, bool bProbe = false) override;

    CRaster m_Source;   // the picture as loaded
    CRaster m_Display;  // the picture the mosaic paints into and the view shows

private:
    // Kept, so the dialog opens where the last picture came from.
    CFileDialog m_OpenDialog;
};

// raster as 24-bit pixels; false when it holds no picture or memory runs out.
bool ConvertTo24Bits(const CRaster& raster, CRaster& out);
