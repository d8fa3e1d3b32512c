# Fails when a file of the engine includes a header of a higher folder.
# Run with -DENGINE_DIR=<the engine folder>. The folders from the bottom up;
# those of one line stand side by side and do not include each other.
cmake_minimum_required(VERSION 3.25)

set(_layers
  "text"
  "db"
  "core"
  "encoding"
  "configuration"
  "deployment"
  "apply"
  "online offline sync backup monitor"
)
if(NOT ENGINE_DIR OR NOT IS_DIRECTORY "${ENGINE_DIR}")
  message(FATAL_ERROR "EngineLayers: ENGINE_DIR \"${ENGINE_DIR}\" is not a folder")
endif()

set(_rank 0)
set(_folders "")
foreach(line IN LISTS _layers)
  string(REPLACE " " ";" names "${line}")
  foreach(name IN LISTS names)
    set(_rank_${name} ${_rank})
    list(APPEND _folders ${name})
  endforeach()
  math(EXPR _rank "${_rank} + 1")
endforeach()

# Every folder of the engine has its place: a new one must be added above.
file(GLOB _entries RELATIVE "${ENGINE_DIR}" "${ENGINE_DIR}/*")
set(_problems "")
foreach(entry IN LISTS _entries)
  if(IS_DIRECTORY "${ENGINE_DIR}/${entry}" AND NOT entry IN_LIST _folders)
    list(APPEND _problems "engine/${entry}/ has no place among the engine's folders")
  endif()
endforeach()
file(GLOB _loose RELATIVE "${ENGINE_DIR}" "${ENGINE_DIR}/*.h" "${ENGINE_DIR}/*.cpp")
foreach(f IN LISTS _loose)
  list(APPEND _problems "engine/${f} stands in no folder")
endforeach()

# The folder of an include: its first path part when that is an engine
# folder; for a bare name, the including file's own folder or db (whose
# headers are included by bare name). Other includes are outside the engine.
function(_include_folder from include out)
  set(${out} "" PARENT_SCOPE)
  if(include MATCHES "^([^/]+)/")
    if(CMAKE_MATCH_1 IN_LIST _folders)
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    endif()
  elseif(EXISTS "${ENGINE_DIR}/${from}/${include}")
    set(${out} ${from} PARENT_SCOPE)
  elseif(EXISTS "${ENGINE_DIR}/db/${include}")
    set(${out} db PARENT_SCOPE)
  endif()
endfunction()

foreach(folder IN LISTS _folders)
  file(GLOB_RECURSE _files RELATIVE "${ENGINE_DIR}" "${ENGINE_DIR}/${folder}/*.h"
       "${ENGINE_DIR}/${folder}/*.cpp")
  foreach(f IN LISTS _files)
    file(STRINGS "${ENGINE_DIR}/${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(l IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${l}")
      _include_folder(${folder} "${inc}" to)
      if(to STREQUAL "" OR to STREQUAL folder)
        continue()
      endif()
      if(_rank_${to} GREATER_EQUAL _rank_${folder})
        list(APPEND _problems
             "engine/${f} includes \"${inc}\": ${folder}/ must not use ${to}/, which stands above or beside it")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_problems)
  list(JOIN _problems "\n  " text)
  message(FATAL_ERROR "Engine layers:\n  ${text}")
endif()
message(STATUS "Engine layers: every include points down")
