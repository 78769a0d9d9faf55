// Resource identifiers shared by the resource script and the code that loads
// the resources. Plain macros: windres reads this file too.
#pragma once

#define ZV_IDR_MANIFEST 1
#define ZV_IDR_VERSION 1
#define ZV_IDI_APP 101
// The window kit's skin archive (a zip), type "ZIPRES".
#define ZV_IDR_SKIN_ZIP 102
// The 7-Zip archive handler library, type "CUSTOM"; written out as 7za.dll.
#define ZV_IDR_SEVENZIP_DLL 103
