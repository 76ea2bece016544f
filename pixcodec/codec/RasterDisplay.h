#pragma once
// Colours of a picture as its ICC profile says, for showing on an sRGB
// screen: an lcms2 transform from the profile to sRGB, applied to copies of
// pixels on their way to the screen. The picture's own values stay as they
// are; whatever is computed from them or saved keeps the file's values and
// its profile.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "PixcodecExport.h"
#include "core/WinTypes.h"

class PIXCODEC_API CRasterDisplayTransform {
public:
    CRasterDisplayTransform();
    ~CRasterDisplayTransform();
    CRasterDisplayTransform(const CRasterDisplayTransform&) = delete;
    CRasterDisplayTransform& operator=(const CRasterDisplayTransform&) = delete;

    // Builds the transform from an RGB profile; an empty profile, one of
    // another colour space or one lcms2 refuses leaves no transform (the
    // values are shown as they are) and gives false.
    bool SetProfile(const std::vector<uint8_t>& icc);
    void Reset();
    bool IsActive() const { return m_hTransform != nullptr; }

    // count pixels of four bytes (blue, green, red, one left as it is), in place.
    void ApplyBgrx(BYTE* pixels, size_t count) const;
    // count pixels of three bytes (blue, green, red), in place.
    void ApplyBgr(BYTE* pixels, size_t count) const;

private:
    void* m_hTransform = nullptr;   // blue, green, red, x
    void* m_hTransform24 = nullptr; // blue, green, red
};
