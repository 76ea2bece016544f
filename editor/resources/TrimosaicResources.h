#pragma once
// Trimosaic's menu, accelerators, toolbar, icons, about box, strings and
// version block.
#include "Resources.h"

const CResourceTables& TrimosaicResources();
// The version block as `trimosaic --version` prints it.
std::string VersionText();
