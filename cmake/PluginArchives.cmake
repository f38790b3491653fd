# Packs the three bundles found in VK_PAYLOAD_DIR into vst3.zip, clap.zip and lv2.zip.
# The entry lists are fixed: the installer relies on each archive holding exactly one bundle
# with this layout, so a payload that differs stops the build instead of shipping a surprise.

set (VK_ARCHIVE_DIR "${CMAKE_CURRENT_BINARY_DIR}/archives")
set (VK_ARCHIVES "${VK_ARCHIVE_DIR}/vst3.zip" "${VK_ARCHIVE_DIR}/clap.zip" "${VK_ARCHIVE_DIR}/lv2.zip")

include ("${CMAKE_CURRENT_LIST_DIR}/PayloadLayout.cmake")

find_program (VK_ZIP zip REQUIRED)
find_package (Python3 REQUIRED COMPONENTS Interpreter)

# A maker's own payload can be checked now; the sample one exists only once it is built.
if (NOT VK_PAYLOAD_DIR STREQUAL VK_SAMPLE_PAYLOAD_DIR)
    vk_check_payload ("${VK_PAYLOAD_DIR}")
endif()

set (payload_files)
foreach (entry IN LISTS VK_PAYLOAD_FILES)
    list (APPEND payload_files "${VK_PAYLOAD_DIR}/${entry}")
endforeach()

add_custom_command (OUTPUT ${VK_ARCHIVES}
    COMMAND "${CMAKE_COMMAND}"
            -D "PAYLOAD=${VK_PAYLOAD_DIR}"
            -D "OUT=${VK_ARCHIVE_DIR}"
            -D "ZIP=${VK_ZIP}"
            -D "EPOCH=${VK_SOURCE_DATE_EPOCH}"
            -D "PYTHON=${Python3_EXECUTABLE}"
            -P "${CMAKE_CURRENT_LIST_DIR}/MakeArchives.cmake"
    DEPENDS ${payload_files}
            "${CMAKE_CURRENT_LIST_DIR}/MakeArchives.cmake"
            "${CMAKE_CURRENT_LIST_DIR}/SettleZip.py"
            "${CMAKE_CURRENT_LIST_DIR}/PayloadLayout.cmake"
    COMMENT "Packing the plug-in archives from ${VK_PAYLOAD_DIR}"
    VERBATIM)

add_custom_target (vk_archives DEPENDS ${VK_ARCHIVES})

if (VK_PAYLOAD_DIR STREQUAL VK_SAMPLE_PAYLOAD_DIR)
    add_dependencies (vk_archives tavik_sample_bundles)
endif()
