# Fails when a source of the back end includes a folder its layer may not use.
#   cmake -DZK_BACKEND=<backend dir> -DZK_RULES="<folder>=<dep>,<dep>;..." -P check_layers.cmake
# A folder may include itself and the folders its library links (named in
# its rule, and theirs in turn); no two folders may link each other, directly
# or through others. Tests and fuzz targets are not layered.
# Only framework/gtk may include the GUI toolkit.
cmake_minimum_required(VERSION 3.25)

set(known "")
foreach(rule ${ZK_RULES})
  string(REPLACE "=" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(LENGTH parts n)
  set(deps "")
  if(n GREATER 1)
    list(GET parts 1 d)
    string(REPLACE "," ";" deps "${d}")
  endif()
  string(REPLACE "/" "_" key "${folder}")
  set(DEPS_${key} ${deps})
  list(APPEND known ${folder})
endforeach()
# The top layer is not a library but is checked all the same.
list(APPEND known app)
set(DEPS_app shell framework/gtk)

# Everything a folder may reach: itself and its dependencies, transitively.
function(reach folder out)
  set(seen ${folder})
  set(todo ${folder})
  while(todo)
    list(POP_FRONT todo f)
    string(REPLACE "/" "_" key "${f}")
    foreach(d ${DEPS_${key}})
      if(NOT d IN_LIST seen)
        list(APPEND seen ${d})
        list(APPEND todo ${d})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The folder an include names: "framework/gtk/x.h" is framework/gtk,
# "framework/url/url.h" is framework/url, "framework/headless/host.h" and
# "framework/x.h" are framework.
function(include_folder path out)
  set(r "")
  if(path MATCHES "^framework/(gtk|url)/")
    set(r framework/${CMAKE_MATCH_1})
  elseif(path MATCHES "^([a-z_]+)/")
    set(r ${CMAKE_MATCH_1})
  endif()
  set(${out} ${r} PARENT_SCOPE)
endfunction()

set(failures "")
set(cycles "")
# A subsystem may use another only one way: a pair that reaches each other
# through their libraries' links is a cycle, whatever the includes say.
foreach(folder ${known})
  string(REPLACE "/" "_" key "${folder}")
  foreach(d ${DEPS_${key}})
    reach(${d} back)
    if(folder IN_LIST back AND NOT d STREQUAL folder)
      # Each pair once, whichever of the two is met first.
      set(pair ${folder} ${d})
      list(SORT pair)
      list(JOIN pair " and " pair_text)
      if(NOT pair_text IN_LIST cycles)
        list(APPEND cycles "${pair_text}")
        list(APPEND failures "${folder} links ${d}, which links ${folder} back: ${pair_text} use each other")
      endif()
    endif()
  endforeach()
endforeach()
foreach(folder ${known})
  reach(${folder} allowed)
  file(GLOB_RECURSE files ${ZK_BACKEND}/${folder}/*.h ${ZK_BACKEND}/${folder}/*.cpp)
  foreach(f ${files})
    file(RELATIVE_PATH rel ${ZK_BACKEND} ${f})
    if(rel MATCHES "/(tests|fuzz)/")
      continue()
    endif()
    # framework's own rule covers its subfolders except gtk/ and url/, which
    # have their own.
    if(folder STREQUAL "framework" AND rel MATCHES "^framework/(gtk|url)/")
      continue()
    endif()
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${lines})
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        include_folder("${CMAKE_MATCH_1}" target)
        if(target AND (target IN_LIST known) AND NOT (target IN_LIST allowed))
          list(APPEND failures "${rel}: includes ${CMAKE_MATCH_1}, a folder ${folder} may not use")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<(gtk|gdk|webkit2|libsoup|libayatana)")
        if(NOT folder STREQUAL "framework/gtk")
          list(APPEND failures "${rel}: includes a GUI toolkit header; only framework/gtk may")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Layering: a folder includes a layer above it or two folders use each other (framework <- platform <- subsystems <- shell <- app):\n  ${text}\n"
                      "Move the shared piece down (framework/ or platform/) or register through the framework's command edge.")
endif()
