# What the program may ask of the machine it runs on: a C library of 2.34 or later, and the X11,
# FreeType and zlib every desktop has; ISA-L comes with it (below). The C++ runtime is
# linked in, since older distributions carry an older one; libgcc_s stays shared, as its static
# unwinder would need 2.35.
#
# tests/package checks the released program against this.

# The framework compiles its PNG and JPEG loaders in whatever the program draws, and links the
# system's libraries for them through this target; the JPEG library's file name differs between
# distributions. A program that sets VK_RUNTIME_FLOOR takes both in from their static archives;
# everything else (the sample plug-in is a shared object, which those archives cannot go into)
# keeps the shared libraries.
find_library (VK_PNG_STATIC NAMES libpng16.a REQUIRED)
find_library (VK_JPEG_STATIC NAMES libjpeg.a REQUIRED)
get_target_property (vk_image_libraries pkgconfig_JUCE_IMG_LINUX_DEPS INTERFACE_LINK_LIBRARIES)
set (vk_floor "$<BOOL:$<TARGET_PROPERTY:VK_RUNTIME_FLOOR>>")
set (vk_image_link_items)

foreach (item IN ITEMS ${VK_PNG_STATIC} ${VK_JPEG_STATIC} z m)
    list (APPEND vk_image_link_items "$<${vk_floor}:${item}>")
endforeach()

foreach (item IN LISTS vk_image_libraries)
    list (APPEND vk_image_link_items "$<$<NOT:${vk_floor}>:${item}>")
endforeach()

set_target_properties (pkgconfig_JUCE_IMG_LINUX_DEPS PROPERTIES INTERFACE_LINK_LIBRARIES "${vk_image_link_items}")

# The program links this; the symbols it routes are in Source/app/GlibcFloor.c.
add_library (vk_runtime_floor OBJECT "${PROJECT_SOURCE_DIR}/Source/app/GlibcFloor.c")
target_compile_options (vk_runtime_floor PRIVATE -Wall -Wextra -Wpedantic -Wconversion)
target_link_options (vk_runtime_floor INTERFACE
    -static-libstdc++
    LINKER:--wrap=hypot
    LINKER:--wrap=hypotf
    LINKER:--wrap=arc4random)

# Puts a program on the floor: the flags and routed symbols above, and the static image libraries.
function (vk_apply_runtime_floor target)
    target_link_libraries (${target} PRIVATE vk_runtime_floor)
    set_target_properties (${target} PROPERTIES VK_RUNTIME_FLOOR ON)
endfunction()

# The one library the release carries beside the program, in lib/ (scripts/package): ISA-L, which
# Debian ships only as a shared library. The program finds it there through a RUNPATH of
# $ORIGIN/lib and nothing else: no folder of the build machine is written into it, whatever it
# links. In the build folder there is no lib/, and the system's copy is loaded.
function (vk_apply_shipped_libraries target)
    set_target_properties (${target} PROPERTIES
        BUILD_WITH_INSTALL_RPATH ON
        INSTALL_RPATH "\$ORIGIN/lib"
        INSTALL_RPATH_USE_LINK_PATH OFF)
    target_link_options (${target} PRIVATE LINKER:--enable-new-dtags)
endfunction()
