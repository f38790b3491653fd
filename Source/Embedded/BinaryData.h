#pragma once

// Every resource the program embeds. The fonts, icons and release notes come from the framework's
// generator; the plug-in archives, tens of megabytes, are assembled straight from the packed
// files (Archives.s.in), which the framework's arrays of numbers would take minutes to compile.
#include "BinaryResources.h"

// Declared by the build from its list of formats (cmake/PluginArchives.cmake).
#include "EmbeddedArchives.h"
