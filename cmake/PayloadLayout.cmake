# The formats the installer carries, one archive each (<format>.zip, BinaryData::<format>_zip),
# in the order of the program's table of formats (Source/core/formats/PluginFormats.h).
set (VK_PLUGIN_FORMATS vst3 clap lv2)

# The entries of each archive, in archive order. A trailing slash marks a directory entry.
set (VK_VST3_ENTRIES
    "Tavik.vst3/"
    "Tavik.vst3/Contents/"
    "Tavik.vst3/Contents/Resources/"
    "Tavik.vst3/Contents/Resources/moduleinfo.json"
    "Tavik.vst3/Contents/x86_64-linux/"
    "Tavik.vst3/Contents/x86_64-linux/Tavik.so")

set (VK_CLAP_ENTRIES
    "Tavik.clap")

set (VK_LV2_ENTRIES
    "Tavik.lv2/"
    "Tavik.lv2/manifest.ttl"
    "Tavik.lv2/ui.ttl"
    "Tavik.lv2/dsp.ttl"
    "Tavik.lv2/libTavik.so")

# Shared objects are executable; everything else is plain data.
set (VK_EXECUTABLE_ENTRIES
    "Tavik.vst3/Contents/x86_64-linux/Tavik.so"
    "Tavik.clap"
    "Tavik.lv2/libTavik.so")

# Every archive's entries, format after format.
set (VK_PAYLOAD_ENTRIES)
foreach (format IN LISTS VK_PLUGIN_FORMATS)
    string (TOUPPER "${format}" upper)
    list (APPEND VK_PAYLOAD_ENTRIES ${VK_${upper}_ENTRIES})
endforeach()

set (VK_PAYLOAD_FILES)
foreach (entry IN LISTS VK_PAYLOAD_ENTRIES)
    if (NOT entry MATCHES "/$")
        list (APPEND VK_PAYLOAD_FILES "${entry}")
    endif()
endforeach()

# Stops with a message naming what is missing or unexpected in a payload folder.
function (vk_check_payload dir)
    set (problems)

    if (NOT IS_DIRECTORY "${dir}")
        message (FATAL_ERROR "VK_PAYLOAD_DIR '${dir}' is not a folder. It must hold Tavik.vst3/, Tavik.clap and Tavik.lv2/.")
    endif()

    foreach (entry IN LISTS VK_PAYLOAD_ENTRIES)
        if (entry MATCHES "^(.*)/$")
            if (NOT IS_DIRECTORY "${dir}/${CMAKE_MATCH_1}")
                list (APPEND problems "missing folder ${entry}")
            endif()
        elseif (IS_DIRECTORY "${dir}/${entry}" OR NOT EXISTS "${dir}/${entry}")
            list (APPEND problems "missing file ${entry}")
        endif()
    endforeach()

    # The bundles that are folders: nothing else may sit in them.
    set (bundles)
    foreach (entry IN LISTS VK_PAYLOAD_ENTRIES)
        if (entry MATCHES "^([^/]+)/$")
            list (APPEND bundles "${CMAKE_MATCH_1}")
        endif()
    endforeach()

    foreach (bundle IN LISTS bundles)
        if (IS_DIRECTORY "${dir}/${bundle}")
            file (GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/${bundle}/*")
            foreach (path IN LISTS found)
                if (IS_DIRECTORY "${dir}/${path}")
                    set (path "${path}/")
                endif()
                if (NOT path IN_LIST VK_PAYLOAD_ENTRIES)
                    list (APPEND problems "unexpected ${path}")
                endif()
            endforeach()
        endif()
    endforeach()

    if (problems)
        list (JOIN problems "\n  " text)
        message (FATAL_ERROR "VK_PAYLOAD_DIR '${dir}' does not have the layout the installer ships:\n  ${text}")
    endif()
endfunction()
