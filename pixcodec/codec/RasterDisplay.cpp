/*
 * Converts blue-green-red pixels from a picture's profile to sRGB with two lcms2 transforms, one
 * for four-byte and one for three-byte pixels. SetProfile builds both or neither, and the Apply
 * methods hand theirs to Run. Reset frees them, also on destruction.
 */
#include "RasterDisplay.h"

#include <lcms2.h>

CRasterDisplayTransform::CRasterDisplayTransform() = default;
CRasterDisplayTransform::~CRasterDisplayTransform() { Reset(); }

void CRasterDisplayTransform::Reset()
{
    if (m_hTransform)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_hTransform));
    if (m_hTransform24)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_hTransform24));
    m_hTransform = m_hTransform24 = nullptr;
}

bool CRasterDisplayTransform::SetProfile(const std::vector<uint8_t>& icc)
{
    // The old pair goes first, so a refused profile cannot leave the previous one in force.
    Reset();
    if (icc.size() < 128 || icc.size() > 0xFFFFFFFFu)
        return false;
    cmsHPROFILE source = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!source)
        return false;
    if (cmsGetColorSpace(source) != cmsSigRgbData) {
        cmsCloseProfile(source);
        return false;
    }
    cmsHPROFILE screen = cmsCreate_sRGBProfile();
    if (screen) {
        m_hTransform = cmsCreateTransform(source, TYPE_BGRA_8, screen, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
        m_hTransform24 = cmsCreateTransform(source, TYPE_BGR_8, screen, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
        cmsCloseProfile(screen);
    }
    // A finished transform no longer needs its profiles.
    cmsCloseProfile(source);
    // IsActive tests m_hTransform alone, so one handle must not survive without the other.
    if (!m_hTransform || !m_hTransform24) {
        Reset();
        return false;
    }
    return true;
}

namespace {
// lcms2 takes 32-bit counts; in place, so extra bytes of a pixel stay.
void Run(void* transform, BYTE* pixels, size_t count, size_t bytes)
{
    // A null transform leaves the pixels unchanged. A count of 0x50000000 runs as 0x40000000
    // pixels, then 0x10000000.
    for (size_t done = 0; transform && done < count;) {
        const size_t n = count - done < 0x40000000u ? count - done : 0x40000000u;
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), pixels + bytes * done, pixels + bytes * done,
                       cmsUInt32Number(n));
        done += n;
    }
}
} // namespace

void CRasterDisplayTransform::ApplyBgrx(BYTE* pixels, size_t count) const { Run(m_hTransform, pixels, count, 4); }
void CRasterDisplayTransform::ApplyBgr(BYTE* pixels, size_t count) const { Run(m_hTransform24, pixels, count, 3); }
