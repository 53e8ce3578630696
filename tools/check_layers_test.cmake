# Proves that check_layers.cmake refuses what it is there to refuse: each
# case plants one file in a scratch copy of the back end's sources (never in
# the tree) and runs the check with the build's own rules.
#   cmake -DZK_SOURCE=<repository> -DZK_RULES_PIPED="<rule>|<rule>..." -DZK_WORK=<scratch folder>
#         -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" rules "${ZK_RULES_PIPED}")
set(copy ${ZK_WORK}/backend)
file(REMOVE_RECURSE ${ZK_WORK})
file(COPY ${ZK_SOURCE}/backend DESTINATION ${ZK_WORK} FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp")

set(failed "")
# Runs the check on the copy; `expect` is "" when it must pass, otherwise a
# text its error must hold.
function(check name expect)
  execute_process(COMMAND ${CMAKE_COMMAND} -DZK_BACKEND=${copy} "-DZK_RULES=${rules}"
                          -P ${ZK_SOURCE}/tools/check_layers.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect STREQUAL "")
    if(NOT rc EQUAL 0)
      list(APPEND failed "${name}: the check failed:\n${err}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND failed "${name}: the check passed")
  else()
    string(FIND "${err}" "${expect}" at)
    if(at EQUAL -1)
      list(APPEND failed "${name}: the check failed without saying \"${expect}\":\n${err}")
    endif()
  endif()
  set(failed "${failed}" PARENT_SCOPE)
endfunction()

# Plants `file` (relative to the copy) holding `text`, checks, removes it.
function(plant name file text expect)
  file(WRITE ${copy}/${file} "${text}\n")
  check("${name}" "${expect}")
  file(REMOVE ${copy}/${file})
  set(failed "${failed}" PARENT_SCOPE)
endfunction()

check("the tree as it is" "")
plant("the platform includes the shell" platform/zz_planted.cpp "#include \"shell/run.h\""
      "platform/zz_planted.cpp: includes shell/run.h")
plant("the framework includes the platform" framework/zz_planted.h "#include \"platform/process.h\""
      "framework/zz_planted.h: includes platform/process.h")
plant("a subsystem includes one it does not link" terminal/zz_planted.cpp "#include \"dots/dot_store.h\""
      "terminal/zz_planted.cpp: includes dots/dot_store.h")
plant("the web assets include the shell" web_assets/zz_planted.cpp "#include \"shell/run.h\""
      "web_assets/zz_planted.cpp: includes shell/run.h")
plant("a product source includes the test support" monitor/zz_planted.cpp "#include \"testing/test_support.h\""
      "monitor/zz_planted.cpp: includes testing/test_support.h, test support only tests may use")
plant("the shell includes the GUI toolkit" shell/zz_planted.cpp "#include <gtk/gtk.h>"
      "shell/zz_planted.cpp: includes a GUI toolkit header")
plant("a test includes what it likes" monitor/tests/zz_planted_test.cpp
      "#include \"shell/run.h\"\n#include \"testing/test_support.h\"" "")

file(REMOVE_RECURSE ${ZK_WORK})
if(failed)
  list(JOIN failed "\n" text)
  message(FATAL_ERROR "${text}")
endif()
