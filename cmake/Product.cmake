# A product the installer carries is a description and a payload, nothing else. Beside the payload
# folder (or in the folder given as DESCRIPTION):
#   product.txt    "key = value" lines, "#" comments: name, version, page, manual
#   CHANGELOG.md   the product's release notes, shown by the window
#   icon.svg       optional: the installer's icon for this product, in its window and its release
#                  (else Resources/vk_installer.svg)
# The payload holds the product's bundles, named after it: <Name>.vst3/, <Name>.clap, <Name>.lv2/;
# the formats it holds are the formats the installer offers (cmake/PayloadLayout.py checks them).
#
#   vk_read_product (<product.txt> <prefix>)
#       Sets <prefix>_NAME, <prefix>_VERSION, <prefix>_PAGE, <prefix>_MANUAL in the caller's scope.
#
#   vk_add_product (<target> PAYLOAD <folder> ARCHIVES <folder> [DESCRIPTION <folder>]
#                   [DEPENDS <target>... FILES <file>...])
#       An OBJECT library <target> holding everything of the product the program embeds: its
#       description (Source/Embedded/ProductDescription.h), its archives packed into ARCHIVES, its
#       release notes and icon. Every program and test links exactly one such library; the rest
#       of the code is compiled once for every product. DEPENDS: what makes the payload, when the
#       build makes it, and FILES, the files it makes (the shape is then checked when the archives
#       are packed, not now).
#       Sets <target>_NAME, _VERSION, _PAGE and _MANUAL in the caller's scope.
#       Also writes the texts of the product's release into <build>/release/<target>/ (see
#       vk_configure_release), and sets <target>_RELEASE_DIR and <target>_RELEASE_ARCHIVE.

set (VK_PLUGIN_FORMATS vst3 clap lv2) # the program's table of formats (Source/core/formats/PluginFormats.h)
find_program (VK_ZIP zip REQUIRED)
find_package (Python3 REQUIRED COMPONENTS Interpreter)

function (vk_read_product file prefix)
    if (NOT EXISTS "${file}")
        message (FATAL_ERROR "No product description at '${file}': the folder holding the payload "
                             "folder needs a product.txt, like sample/product.txt.")
    endif()

    set_property (DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")

    set (keys name version page manual)
    file (STRINGS "${file}" lines ENCODING UTF-8)

    foreach (line IN LISTS lines)
        if (line MATCHES "^[ \t]*(#|$)")
            continue()
        endif()

        if (NOT line MATCHES "^[ \t]*([a-z]+)[ \t]*=[ \t]*(.*[^ \t])[ \t]*$" OR NOT CMAKE_MATCH_1 IN_LIST keys)
            message (FATAL_ERROR "${file}: not a line of a product description: '${line}'")
        endif()

        string (TOUPPER "${CMAKE_MATCH_1}" key)
        set (value_${key} "${CMAKE_MATCH_2}")
    endforeach()

    foreach (key IN LISTS keys)
        string (TOUPPER "${key}" key)

        if ("${value_${key}}" STREQUAL "")
            message (FATAL_ERROR "${file} gives no ${key}")
        endif()

        set (${prefix}_${key} "${value_${key}}" PARENT_SCOPE)
    endforeach()

    # The name names files and folders on every user's machine, and the archives' entries.
    if (NOT value_NAME MATCHES "^[A-Za-z0-9][A-Za-z0-9 ._+-]*$")
        message (FATAL_ERROR "${file}: the name '${value_NAME}' must start with a letter or digit "
                             "and hold only letters, digits, blanks and . _ + -")
    endif()
endfunction()

# As a C++ string literal.
function (vk_cxx_literal out value)
    string (REPLACE "\\" "\\\\" value "${value}")
    string (REPLACE "\"" "\\\"" value "${value}")
    set (${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# The names the assembler gives a resource: BinaryData::<name> and BinaryData::<name>Size in the
# Itanium C++ mangling.
function (vk_assembler_line out name file)
    string (LENGTH "${name}" length)
    string (LENGTH "${name}Size" sizeLength)
    set (${out} "vk_embed ${name}, _ZN10BinaryData${length}${name}E, _ZN10BinaryData${sizeLength}${name}SizeE, \"${file}\"\n"
         PARENT_SCOPE)
endfunction()

# The texts of a product's release, from the templates in packaging/, into <build>/release/<target>/,
# with release.env, which tells scripts/package what the release is called and where the product
# came from (vk_add_installer adds installer.env: the program that carries it). Every name a
# user meets says the product, so that the releases of two products keep apart in one folder and
# their menu entries and icons on one desktop.
function (vk_configure_release target name version bundle_name icon payload description archives)
    set (release_dir "${CMAKE_BINARY_DIR}/release/${target}")
    # As the bundles are named, but only what is safe in any file name and desktop entry.
    string (MAKE_C_IDENTIFIER "${bundle_name}" release_product)
    string (TOLOWER "${release_product}" release_id)

    set (VK_RELEASE_PRODUCT_NAME "${name}")
    set (VK_RELEASE_PRODUCT_VERSION "${version}")
    set (VK_RELEASE_BUNDLE_NAME "${bundle_name}")
    set (VK_RELEASE_ID "${release_id}")
    set (VK_RELEASE_COMMAND "vk_installer-${release_id}")
    set (VK_RELEASE_FOLDER "${release_product}-${version}-installer-${VK_VERSION}")
    set (VK_RELEASE_ARCHIVE "${VK_RELEASE_FOLDER}-linux-${CMAKE_SYSTEM_PROCESSOR}.tar.gz")
    set (VK_RELEASE_SOURCE_ARCHIVE "${VK_RELEASE_FOLDER}-source.tar.gz")

    configure_file ("${CMAKE_SOURCE_DIR}/packaging/README.in" "${release_dir}/README" @ONLY)
    configure_file ("${CMAKE_SOURCE_DIR}/packaging/vk_installer.desktop.in"
                    "${release_dir}/${VK_RELEASE_COMMAND}.desktop" @ONLY)
    configure_file ("${CMAKE_SOURCE_DIR}/packaging/ansible/vk_installer.yml.in"
                    "${release_dir}/ansible/vk_installer.yml" @ONLY)
    configure_file ("${icon}" "${release_dir}/${VK_RELEASE_COMMAND}.svg" COPYONLY)

    file (CONFIGURE OUTPUT "${release_dir}/release.env" CONTENT [=[
# Written by cmake/Product.cmake for scripts/package: the release of @VK_RELEASE_PRODUCT_NAME@.
release_name='@VK_RELEASE_FOLDER@'
binary_tar='@VK_RELEASE_ARCHIVE@'
source_tar='@VK_RELEASE_SOURCE_ARCHIVE@'
command='@VK_RELEASE_COMMAND@'
payload='@payload@'
description='@description@'
archives='@archives@'
]=] @ONLY)

    set (release_dir "${release_dir}" PARENT_SCOPE)
    set (release_archive "${VK_RELEASE_ARCHIVE}" PARENT_SCOPE)
endfunction()

function (vk_add_product target)
    cmake_parse_arguments (PARSE_ARGV 1 arg "" "PAYLOAD;ARCHIVES;DESCRIPTION" "DEPENDS;FILES")

    if (NOT arg_PAYLOAD OR NOT arg_ARCHIVES OR arg_UNPARSED_ARGUMENTS)
        message (FATAL_ERROR "vk_add_product needs PAYLOAD and ARCHIVES: ${ARGV}")
    endif()

    if (NOT arg_DESCRIPTION)
        get_filename_component (arg_DESCRIPTION "${arg_PAYLOAD}" DIRECTORY)
    endif()

    vk_read_product ("${arg_DESCRIPTION}/product.txt" product)
    foreach (key NAME VERSION PAGE MANUAL)
        set (${target}_${key} "${product_${key}}" PARENT_SCOPE)
    endforeach()

    set (notes "${arg_DESCRIPTION}/CHANGELOG.md")
    if (NOT EXISTS "${notes}")
        message (FATAL_ERROR "No release notes at '${notes}': a product's CHANGELOG.md sits beside its product.txt.")
    endif()

    set (icon "${arg_DESCRIPTION}/icon.svg")
    if (NOT EXISTS "${icon}")
        set (icon "${CMAKE_SOURCE_DIR}/Resources/vk_installer.svg")
    endif()

    # The bundles take the product's name with its first blank made an underscore, as the program
    # names them (EmbeddedProduct::getName).
    string (FIND "${product_NAME}" " " blank)
    set (bundle_name "${product_NAME}")
    if (blank GREATER_EQUAL 0)
        string (SUBSTRING "${product_NAME}" 0 ${blank} before)
        math (EXPR after "${blank} + 1")
        string (SUBSTRING "${product_NAME}" ${after} -1 rest)
        set (bundle_name "${before}_${rest}")
    endif()

    vk_configure_release (${target} "${product_NAME}" "${product_VERSION}" "${bundle_name}" "${icon}"
                          "${arg_PAYLOAD}" "${arg_DESCRIPTION}" "${arg_ARCHIVES}")
    set (${target}_RELEASE_DIR "${release_dir}" PARENT_SCOPE)
    set (${target}_RELEASE_ARCHIVE "${release_archive}" PARENT_SCOPE)

    set (layout "${CMAKE_SOURCE_DIR}/cmake/PayloadLayout.py")

    # A payload that is there now is checked now, so that a wrong one stops the configuration.
    if (NOT arg_DEPENDS)
        execute_process (COMMAND "${Python3_EXECUTABLE}" "${layout}" check "${arg_PAYLOAD}" "${bundle_name}"
                         RESULT_VARIABLE result)
        if (NOT result EQUAL 0)
            message (FATAL_ERROR "VK_PAYLOAD_DIR '${arg_PAYLOAD}' cannot be shipped as ${product_NAME} (see above).")
        endif()

        file (GLOB_RECURSE arg_FILES LIST_DIRECTORIES false "${arg_PAYLOAD}/*")
        set_property (DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${arg_PAYLOAD}")
    endif()

    set (archives)
    set (lines)
    foreach (format IN LISTS VK_PLUGIN_FORMATS)
        list (APPEND archives "${arg_ARCHIVES}/${format}.zip")
        vk_assembler_line (line "${format}_zip" "${arg_ARCHIVES}/${format}.zip")
        string (APPEND lines "${line}")
    endforeach()

    vk_assembler_line (line CHANGELOG_md "${notes}")
    string (APPEND lines "${line}")
    vk_assembler_line (line vk_installer_svg "${icon}")
    string (APPEND lines "${line}")

    # Packed whenever a file of the payload changes; a payload the build makes is repacked with it.
    add_custom_command (OUTPUT ${archives} "${arg_ARCHIVES}/bundles"
        COMMAND "${Python3_EXECUTABLE}" "${layout}" pack "${arg_PAYLOAD}" "${bundle_name}" "${arg_ARCHIVES}"
                "${VK_ZIP}" ${VK_SOURCE_DATE_EPOCH}
        DEPENDS ${arg_FILES} ${arg_DEPENDS} "${layout}" "${CMAKE_SOURCE_DIR}/cmake/SettleZip.py"
        COMMENT "Packing ${product_NAME}'s archives from ${arg_PAYLOAD}"
        VERBATIM)

    add_custom_target (${target}_archives DEPENDS ${archives})

    if (arg_DEPENDS)
        add_dependencies (${target}_archives ${arg_DEPENDS})
    endif()

    set (folder "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    set (VK_EMBED_LINES "${lines}")
    configure_file ("${CMAKE_SOURCE_DIR}/Source/Embedded/Product.s.in" "${folder}/Product.s" @ONLY)

    foreach (key NAME VERSION PAGE MANUAL)
        vk_cxx_literal (${key} "${product_${key}}")
    endforeach()

    file (CONFIGURE OUTPUT "${folder}/ProductDescription.cpp" CONTENT [=[
// Generated from the product's description when the project is configured.
#include <ProductDescription.h>

namespace ProductDescription
{
    const char* const name = @NAME@;
    const char* const version = @VERSION@;
    const char* const page = @PAGE@;
    const char* const manual = @MANUAL@;
}
]=] @ONLY)

    add_library (${target} OBJECT "${folder}/Product.s" "${folder}/ProductDescription.cpp")
    target_include_directories (${target} PRIVATE "${CMAKE_SOURCE_DIR}/Source/Embedded")
    set_source_files_properties ("${folder}/Product.s" PROPERTIES OBJECT_DEPENDS "${archives};${notes};${icon}")
    add_dependencies (${target} ${target}_archives)
    set_target_properties (${target} PROPERTIES POSITION_INDEPENDENT_CODE ON VK_RELEASE_DIR "${release_dir}")
endfunction()

# What every product's resources are called in the program, for the declarations
# (Source/Embedded/BinaryData.h).
set (VK_EMBED_DECLARATIONS)
foreach (name IN LISTS VK_PLUGIN_FORMATS)
    string (APPEND VK_EMBED_DECLARATIONS "\n    extern const char* ${name}_zip;\n    extern const int ${name}_zipSize;\n")
endforeach()
list (LENGTH VK_PLUGIN_FORMATS VK_ARCHIVE_COUNT)

file (CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/embedded/EmbeddedArchives.h" CONTENT [=[
#pragma once

// Generated by cmake/Product.cmake: what Source/Embedded/Product.s.in assembles into the program
// for the product it carries. A format the product does not ship has an archive of no bytes.
namespace BinaryData
{@VK_EMBED_DECLARATIONS@
    extern const char* CHANGELOG_md;
    extern const int CHANGELOG_mdSize;

    extern const char* vk_installer_svg;
    extern const int vk_installer_svgSize;
}

inline constexpr int numEmbeddedArchives = @VK_ARCHIVE_COUNT@;
]=] @ONLY)
