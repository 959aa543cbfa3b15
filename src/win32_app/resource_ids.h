// Resource identifiers of the Windows window, for the resource script and the
// code that loads them. Plain #defines: windres reads this file too.
#pragma once

#define IDD_KESTRANE_TOOLKIT 102
#define IDI_KESTRANE_TOOLKIT 128
