#pragma once
// Resource pictures as Qt images, and the fonts the dialogs name.
#include <QIcon>
#include <QImage>

#include "PxUiExport.h"
#include "Resources.h"

// The picture in the standard 16 colours; ' ' becomes transparent.
PXUI_API QImage AfxCreateImage(const CPixmapRes& pixmap);
// Every size of icon nID; a null icon when there is none.
PXUI_API QIcon AfxLoadIcon(UINT nID);
// Registers the installed fonts that stand in for the fonts the tables name.
PXUI_API void AfxInstallFontSubstitutes();
// Loads the toolkit's own translation (standard buttons, file and print
// dialogs) for the language of the version block; false when none is installed.
PXUI_API bool AfxInstallToolkitTranslation();
