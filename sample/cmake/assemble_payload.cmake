# Lays out the three plug-in folders from the built libraries and the bundle
# data. Run with: -DLIB=<LV2 libTavik.so> -DVST3_LIB=<VST3 Tavik.so>
# -DCLAP_LIB=<Tavik.clap> -DSRC=<bundle dir> -DDEST=<payload dir>
# The folder is rebuilt from scratch so nothing stale ever ships.
cmake_minimum_required(VERSION 3.22)

foreach(var LIB VST3_LIB CLAP_LIB SRC DEST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "assemble_payload: ${var} is not set")
  endif()
endforeach()

set(dir_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE
             GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(exe_mode ${dir_mode})
set(data_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

function(make_dir path)
  file(MAKE_DIRECTORY "${path}")
  file(CHMOD "${path}" PERMISSIONS ${dir_mode})
endfunction()

# Copy then touch: the build tool compares output times against the inputs,
# and a copy that kept an old time would make every build redo this step.
function(put from to mode_var)
  file(COPY_FILE "${from}" "${to}")
  file(CHMOD "${to}" PERMISSIONS ${${mode_var}})
  file(TOUCH "${to}")
endfunction()

file(REMOVE_RECURSE "${DEST}")
make_dir("${DEST}")

make_dir("${DEST}/Tavik.vst3")
make_dir("${DEST}/Tavik.vst3/Contents")
make_dir("${DEST}/Tavik.vst3/Contents/Resources")
make_dir("${DEST}/Tavik.vst3/Contents/x86_64-linux")
put("${SRC}/moduleinfo.json" "${DEST}/Tavik.vst3/Contents/Resources/moduleinfo.json" data_mode)
put("${VST3_LIB}" "${DEST}/Tavik.vst3/Contents/x86_64-linux/Tavik.so" exe_mode)

put("${CLAP_LIB}" "${DEST}/Tavik.clap" exe_mode)

make_dir("${DEST}/Tavik.lv2")
foreach(ttl manifest.ttl ui.ttl dsp.ttl)
  put("${SRC}/${ttl}" "${DEST}/Tavik.lv2/${ttl}" data_mode)
endforeach()
put("${LIB}" "${DEST}/Tavik.lv2/libTavik.so" exe_mode)
