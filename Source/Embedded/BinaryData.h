#pragma once

// Every resource the program embeds. The fonts, icons and release notes come from the framework's
// generator; the plug-in archives, tens of megabytes, are assembled straight from the packed
// files (Archives.s.in), which the framework's arrays of numbers would take minutes to compile.
#include "BinaryResources.h"

namespace BinaryData
{
    extern const char* vst3_zip;
    extern const int vst3_zipSize;

    extern const char* clap_zip;
    extern const int clap_zipSize;

    extern const char* lv2_zip;
    extern const int lv2_zipSize;
}
