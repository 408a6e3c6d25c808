# Holds every include of the core to its layers: cmake -DROOT=<repository>
# -DLAYERS=<folders, lowest first> -P check_layers.cmake. A file of a folder
# includes headers of its own folder, of folders before it, of the core's
# root and of platform/; a file at the core's root includes none of the
# folders. No file but messages.h names the designed texts: the core reports
# outcomes, steps and questions as values, and the window's host and
# tarnwell-cli choose their words. Fails naming each include that runs up,
# each file that names a text, and when README.md does not state the same
# order.
if(NOT ROOT OR NOT LAYERS)
  message(FATAL_ERROR "usage: cmake -DROOT=DIR -DLAYERS=a;b;... -P check_layers.cmake")
endif()

set(faults "")
string(REPLACE ";" " < " order "${LAYERS}")
file(READ "${ROOT}/README.md" readme)
string(FIND "${readme}" "${order}" stated)
if(stated EQUAL -1)
  list(APPEND faults "README.md does not state the order ${order}")
endif()

# The rank of `folder` in the order (-1: the core's root), or a fault.
function(rank_of folder result)
  list(FIND LAYERS "${folder}" rank)
  set(${result} ${rank} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/core/*.h" "${ROOT}/core/*.cpp"
     "${ROOT}/core/*.inc")
list(SORT files)
foreach(file IN LISTS files)
  set(own "the core's root")
  set(ownRank -1)
  if(file MATCHES "^core/([^/]+)/")
    set(own "${CMAKE_MATCH_1}")
    rank_of("${own}" ownRank)
    if(ownRank EQUAL -1)
      list(APPEND faults "${file}: its folder ${own} has no place in the order ${order}")
      continue()
    endif()
  endif()
  if(NOT file STREQUAL "core/messages.h")
    file(STRINGS "${ROOT}/${file}" words REGEX "text::k|core/messages\\.h")
    if(words)
      list(APPEND faults "${file} names the designed texts (the hosts word its values)")
    endif()
  endif()
  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    if(header MATCHES "^core/([^/]+)/")
      set(folder "${CMAKE_MATCH_1}")
      rank_of("${folder}" rank)
      if(rank EQUAL -1 OR rank GREATER ownRank)
        list(APPEND faults "${file} includes ${header}, above ${own}")
      endif()
    elseif(header MATCHES "^core/[^/]+$" OR header MATCHES "^platform/")
      # the core's root and the system's layer lie below every folder
    else()
      list(APPEND faults "${file} includes ${header}, outside the core and platform/")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "the core's layers (${order}) are broken:\n  ${listed}")
endif()
list(LENGTH files count)
message(STATUS "the includes of ${count} core files point down ${order}")
