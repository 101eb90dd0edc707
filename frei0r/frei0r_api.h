// frei0r.h declares its entry points without C linkage; every file includes it through here so
// the plug-ins define them as C functions.
#pragma once

extern "C" {
#include <frei0r.h>
}
