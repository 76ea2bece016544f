/*
 * Ties the box to its dialog resource; CDialog does the rest.
 */
#include "AboutBox.h"

#include "resource.h"

CAboutBox::CAboutBox() : CDialog(IDD_ABOUTBOX) {}
