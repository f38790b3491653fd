# What the program may ask of the machine it runs on: a C library of 2.34 or later, and the X11,
# FreeType, zlib and libarchive every desktop has. The C++ runtime is linked in, since older
# distributions carry an older one; libgcc_s stays shared, as its static unwinder would need 2.35.
#
# tests/package checks the released program against this.

# The framework compiles its PNG and JPEG loaders in whatever the program draws, and links the
# system's libraries for them through this target; the JPEG library's file name differs between
# distributions. Every target takes both in from their static archives.
find_library (VK_PNG_STATIC NAMES libpng16.a REQUIRED)
find_library (VK_JPEG_STATIC NAMES libjpeg.a REQUIRED)
set_target_properties (pkgconfig_JUCE_IMG_LINUX_DEPS PROPERTIES
    INTERFACE_LINK_LIBRARIES "${VK_PNG_STATIC};${VK_JPEG_STATIC};z;m")

# The program links this; the symbols it routes are in Source/GlibcFloor.c.
add_library (vk_runtime_floor OBJECT "${PROJECT_SOURCE_DIR}/Source/GlibcFloor.c")
target_compile_options (vk_runtime_floor PRIVATE -Wall -Wextra -Wpedantic -Wconversion)
target_link_options (vk_runtime_floor INTERFACE
    -static-libstdc++
    LINKER:--wrap=hypot
    LINKER:--wrap=hypotf
    LINKER:--wrap=arc4random)
