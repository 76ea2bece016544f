/*
 * Builds colour profiles, EXIF blocks and XMP packets in memory, using lcms2 and libexif, so the
 * tests need no sample files. CameraMetadata joins one of each into the set a test saves with a
 * picture. ExifTags goes the other way and turns an EXIF block into text, which lets a test
 * compare what two blocks say even if their bytes differ. EXIF blocks are passed around without
 * their six-byte "Exif" prefix: CameraExif cuts it off and ExifTags puts it back before parsing.
 */
#include "Fixtures.h"

#include <cstdlib>
#include <cstring>

#include <lcms2.h>
#include <libexif/exif-data.h>

namespace fixtures {
namespace {
// Takes over the profile and closes it, so a caller must not use the handle afterwards. The first
// call has no buffer and only reports the size; the second fills the vector.
std::vector<uint8_t> Save(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// The IFD holds its own reference once the entry is added, so the one from exif_entry_new is
// dropped at the end. The component count includes the closing zero: "Pixtest" is stored as 8. The
// data comes from malloc because libexif frees it along with the entry.
void SetAscii(ExifData* data, ExifIfd ifd, ExifTag tag, const char* text)
{
    ExifEntry* e = exif_entry_new();
    exif_content_add_entry(data->ifd[ifd], e);
    e->tag = tag;
    e->format = EXIF_FORMAT_ASCII;
    e->components = std::strlen(text) + 1;
    e->size = unsigned(e->components);
    e->data = static_cast<unsigned char*>(std::malloc(e->size));
    std::memcpy(e->data, text, e->size);
    exif_entry_unref(e);
}
} // namespace

std::vector<uint8_t> WideProfile()
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    // All three channels share one curve, so it is freed just once, after the profile has been
    // made from it.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return Save(profile);
}

std::vector<uint8_t> GreyProfile()
{
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    return Save(profile);
}

std::vector<uint8_t> CameraExif(int orientation, bool bigEndian)
{
    ExifData* data = exif_data_new();
    // With this option on, libexif may change tags to suit the specification. Off, the block keeps
    // to the tags set here.
    exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(data, bigEndian ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL);
    SetAscii(data, EXIF_IFD_0, EXIF_TAG_MAKE, "Pixtest");
    SetAscii(data, EXIF_IFD_0, EXIF_TAG_MODEL, "Phone 26");
    SetAscii(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2026:12:24 18:30:05");
    // Orientation 0 leaves the tag out altogether.
    if (orientation) {
        ExifEntry* e = exif_entry_new();
        exif_content_add_entry(data->ifd[EXIF_IFD_0], e);
        // The entry has to be in its IFD before this call, which finds the byte order through the
        // parent and allocates the data that the next line fills.
        exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
        // Stored in the block's own byte order: 6 becomes 06 00 for Intel and 00 06 for Motorola.
        exif_set_short(e->data, exif_data_get_byte_order(data), ExifShort(orientation));
        exif_entry_unref(e);
    }
    unsigned char* saved = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &saved, &size);
    exif_data_unref(data);
    std::vector<uint8_t> block(saved + 6, saved + size); // without "Exif\0\0"
    std::free(saved);
    return block;
}

std::vector<uint8_t> Xmp(int orientation)
{
    // The Description tag is left open at the end of this text so that the orientation can be
    // added as an attribute; the text after it begins with the closing bracket.
    std::string text =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' "
        "xmlns:dc='http://purl.org/dc/elements/1.1/'";
    if (orientation)
        text += " tiff:Orientation='" + std::to_string(orientation) + "'";
    text +=
        "><dc:creator><rdf:Seq><rdf:li>Pixtest</rdf:li></rdf:Seq></dc:creator>"
        "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    return std::vector<uint8_t>(text.begin(), text.end());
}

CRasterMetadata CameraMetadata(int orientation)
{
    CRasterMetadata meta;
    // EXIF and XMP get the same orientation, so the two never contradict each other.
    meta.m_icc = WideProfile();
    meta.m_exif = CameraExif(orientation);
    meta.m_xmp = Xmp(orientation);
    return meta;
}

std::string ExifTags(const std::vector<uint8_t>& exif)
{
    std::vector<unsigned char> framed = {'E', 'x', 'i', 'f', 0, 0};
    framed.insert(framed.end(), exif.begin(), exif.end());
    ExifData* data = exif_data_new_from_data(framed.data(), unsigned(framed.size()));
    if (!data)
        return "(unreadable)";
    std::string out;
    for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd) {
        ExifContent* c = data->ifd[ifd];
        for (unsigned i = 0; c && i < c->count; ++i) {
            // Longer values are cut to fit the buffer, so two that differ only beyond it look the
            // same.
            char value[256];
            exif_entry_get_value(c->entries[i], value, sizeof value);
            out += std::string(exif_tag_get_name_in_ifd(c->entries[i]->tag, ExifIfd(ifd)) ?: "?") + "=" + value + "\n";
        }
    }
    exif_data_unref(data);
    return out;
}

} // namespace fixtures
