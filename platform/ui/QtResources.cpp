/*
 * Turns the program's built-in resources into Qt objects: character pixmaps into images and icons,
 * font substitutes into Qt's font table, and the version language into a toolkit translation. The
 * data comes from the shared resource tables. The translation needs an existing application
 * object.
 */
#include "QtResources.h"

#include <QCoreApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QPixmap>
#include <QStringList>
#include <QTranslator>

namespace {
// The standard 16-colour palette, as red, green, blue.
constexpr QRgb kPalette16[16] = {
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
    0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
};

// Lower-case hex digits are colours, so '9' is red; other characters give -1 and leave the pixel
// transparent.
int PaletteIndex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

QImage AfxCreateImage(const CPixmapRes& pixmap)
{
    QImage image(pixmap.width, pixmap.height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Missing rows and rows that end early are allowed; the rest of the image stays transparent.
    for (int y = 0; y < pixmap.height && y < int(pixmap.rows.size()); ++y) {
        const char* row = pixmap.rows[size_t(y)];
        for (int x = 0; x < pixmap.width && row[x]; ++x) {
            int i = PaletteIndex(row[x]);
            if (i >= 0)
                image.setPixel(x, y, kPalette16[i]);
        }
    }
    return image;
}

QIcon AfxLoadIcon(UINT nID)
{
    QIcon icon;
    // An unknown number gives an empty icon.
    if (const CIconRes* res = AfxFindIcon(nID))
        for (const auto& image : res->images)
            icon.addPixmap(QPixmap::fromImage(AfxCreateImage(image)));
    return icon;
}

void AfxInstallFontSubstitutes()
{
    for (const auto& [face, substitutes] : AfxGetResources().fontSubstitutes) {
        QStringList list;
        for (const char* s : substitutes)
            list << QString::fromUtf8(s);
        QFont::insertSubstitutions(QString::fromUtf8(face), list);
    }
}

bool AfxInstallToolkitTranslation()
{
    // Primary language of the version block's language number, as Qt names it.
    static const std::pair<WORD, const char*> kLanguages[] = {
        {0x07, "de"}, {0x09, "en"}, {0x0A, "es"}, {0x0C, "fr"}, {0x10, "it"}, {0x11, "ja"}, {0x12, "ko"}, {0x19, "ru"},
    };
    // The low ten bits hold the primary language: 0x0412 gives 0x12, so qtbase_ko is loaded.
    WORD primary = AfxGetResources().version.language & 0x3FF;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    for (const auto& [id, name] : kLanguages) {
        if (id != primary)
            continue;
        // Once installed, the translator lives as long as its parent, the application; on failure
        // it is deleted at once.
        auto* translator = new QTranslator(app);
        if (translator->load(QStringLiteral("qtbase_") + QString::fromLatin1(name),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
            QCoreApplication::installTranslator(translator))
            return true;
        delete translator;
        return false;
    }
    return false;
}
