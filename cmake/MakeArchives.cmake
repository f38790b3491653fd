cmake_minimum_required (VERSION 3.22)

# Build-time script:
#   cmake -D PAYLOAD=<dir> -D OUT=<dir> -D ZIP=<zip> -D PYTHON=<python3> [-D EPOCH=<seconds>] -P MakeArchives.cmake
# With EPOCH, every entry carries that time, so the archives depend only on the payload's contents.
include ("${CMAKE_CURRENT_LIST_DIR}/PayloadLayout.cmake")

vk_check_payload ("${PAYLOAD}")

# Stage a copy so the recorded modes are the ones hosts need, whatever the payload's own are.
set (stage "${OUT}/stage")
file (REMOVE_RECURSE "${stage}")
file (MAKE_DIRECTORY "${stage}")

foreach (entry IN LISTS VK_PAYLOAD_ENTRIES)
    if (entry MATCHES "^(.*)/$")
        file (MAKE_DIRECTORY "${stage}/${CMAKE_MATCH_1}")
        file (CHMOD "${stage}/${CMAKE_MATCH_1}"
              PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
        get_filename_component (parent "${stage}/${entry}" DIRECTORY)
        file (COPY_FILE "${PAYLOAD}/${entry}" "${stage}/${entry}")
        if (entry IN_LIST VK_EXECUTABLE_ENTRIES)
            file (CHMOD "${stage}/${entry}"
                  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        else()
            file (CHMOD "${stage}/${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        endif()
    endif()
endforeach()

if (NOT "${EPOCH}" STREQUAL "")
    execute_process (COMMAND touch -h -d "@${EPOCH}" ${VK_PAYLOAD_ENTRIES}
                     WORKING_DIRECTORY "${stage}"
                     RESULT_VARIABLE result)
    if (NOT result EQUAL 0)
        message (FATAL_ERROR "could not set the time of the staged entries to ${EPOCH}")
    endif()
endif()

foreach (format IN LISTS VK_PLUGIN_FORMATS)
    string (TOUPPER "${format}" upper)
    set (archive "${OUT}/${format}.zip")
    file (REMOVE "${archive}")

    # Names are passed one by one, without -r, so the entries come out in exactly this order.
    # -Z deflate: the stored method is kept for the directory entries alone.
    # Each entry's time is written twice, as UTC and in the old local form: UTC for both, so that
    # the bytes do not depend on the packer's zone.
    execute_process (COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC0
                             "${ZIP}" -q -Z deflate "${archive}" ${VK_${upper}_ENTRIES}
                     WORKING_DIRECTORY "${stage}"
                     RESULT_VARIABLE result)

    if (NOT result EQUAL 0)
        message (FATAL_ERROR "zip failed (${result}) while packing ${archive}")
    endif()

    # The owner and access time zip records are the packer's; these are fixed.
    execute_process (COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/SettleZip.py" "${archive}"
                     RESULT_VARIABLE result)

    if (NOT result EQUAL 0)
        message (FATAL_ERROR "could not fix the owner and access times in ${archive}")
    endif()
endforeach()

file (REMOVE_RECURSE "${stage}")
