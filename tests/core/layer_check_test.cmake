# The layer check against a small tree of its own: every kind of include that
# runs up is named, and every file that names the designed texts but the
# texts' own; the includes that point down are not.
# cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P layer_check_test.cmake
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/README.md" "The layers: low < mid < high.\n")

# Each file with its includes.
function(source path text)
  file(WRITE "${WORK}/${path}" "${text}\n")
endfunction()
source(core/texts.h "#pragma once")
source(core/low/a.h "#include <vector>\n#include \"core/texts.h\"\n#include \"platform/files.h\"")
source(core/low/a.cpp "#include \"core/low/a.h\"")
source(core/mid/b.h "#include \"core/low/a.h\"")
source(core/high/c.cpp "  #  include \"core/mid/b.h\"\n#include \"core/high/c.h\"")
source(core/low/up.cpp "#include \"core/mid/b.h\"")
source(core/mid/far_up.h "#include \"core/high/c.h\"")
source(core/root.h "#include \"core/low/a.h\"")
source(core/high/program.cpp "#include \"main/main_form.h\"")
source(core/high/unknown.cpp "#include \"core/nowhere/x.h\"")
source(core/stray/d.h "#pragma once")
source(core/messages.h "namespace tarnwell::text {\ninline constexpr char kShown[] = \"x\";\n}")
source(core/mid/words.cpp "#include \"core/messages.h\"")
source(core/high/worded.cpp "#include \"core/mid/b.h\"\nvoid F() { Show(text::kShown); }")

set(expected_faults
    "core/low/up.cpp includes core/mid/b.h, above low"
    "core/mid/far_up.h includes core/high/c.h, above mid"
    "core/root.h includes core/low/a.h, above the core's root"
    "core/high/program.cpp includes main/main_form.h, outside the core and platform/"
    "core/high/unknown.cpp includes core/nowhere/x.h, above high"
    "core/stray/d.h: its folder stray has no place in the order"
    "core/mid/words.cpp names the designed texts"
    "core/high/worded.cpp names the designed texts")
set(allowed "core/low/a.h includes" "core/low/a.cpp includes" "core/mid/b.h includes"
            "core/high/c.cpp includes" "core/messages.h names" "README.md")

function(run_check result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} "-DLAYERS=low;mid;high" -P ${CHECK}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "\n +" " " flat "${out}${err}")
  set(${result} ${code} PARENT_SCOPE)
  set(${output} "${flat}" PARENT_SCOPE)
endfunction()

run_check(code said)
if(code EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with includes that run up:\n${said}")
endif()
foreach(fault IN LISTS expected_faults)
  string(FIND "${said}" "${fault}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not say \"${fault}\":\n${said}")
  endif()
endforeach()
foreach(good IN LISTS allowed)
  string(FIND "${said}" "${good}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the check named \"${good}\", which points down:\n${said}")
  endif()
endforeach()

# The same tree without its faults passes; with the order missing from the
# README it fails again.
file(REMOVE "${WORK}/core/low/up.cpp" "${WORK}/core/mid/far_up.h" "${WORK}/core/root.h"
     "${WORK}/core/high/program.cpp" "${WORK}/core/high/unknown.cpp" "${WORK}/core/stray/d.h"
     "${WORK}/core/mid/words.cpp" "${WORK}/core/high/worded.cpp")
run_check(code said)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the check refused a tree whose includes point down:\n${said}")
endif()
file(WRITE "${WORK}/README.md" "The layers: low < high < mid.\n")
run_check(code said)
string(FIND "${said}" "README.md does not state the order low < mid < high" at)
if(code EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "the check took a README stating another order:\n${said}")
endif()
file(REMOVE_RECURSE "${WORK}")
