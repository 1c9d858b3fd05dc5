# Fails the build when a source of the program includes from a layer above its own. Layers,
# bottom up: utils <- config <- database <- services, exports <- gui <- app (start-up, with
# main.cpp). services and exports share a layer. A file under src/ outside these folders
# belongs to no layer and fails too, so that a new folder is given its place here. Run by the
# build, and by a test on small trees:
#   cmake -DSOURCE_DIR=<tree holding src/> -DSTAMP=<file to touch> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
set(layer_utils 0)
set(layer_config 1)
set(layer_database 2)
set(layer_services 3)
set(layer_exports 3)
set(layer_gui 4)
set(layer_app 5)
# The one include that goes upward on purpose: the key's resolution order reads the legacy
# settings from the settings repository, and the credential store is where that order lives.
set(allowed_upward "utils/credential_store.cpp -> database/repositories/settings_repository.h")

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h")
list(SORT sources)
set(found "")
foreach(source IN LISTS sources)
  if(source STREQUAL "main.cpp")
    set(own_layer app)
  else()
    string(REGEX MATCH "^[^/]+" own_layer "${source}")
  endif()
  if(NOT DEFINED layer_${own_layer})
    string(APPEND found "\n  src/${source}: in no layer (add its folder to cmake/check_layers.cmake)")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "\"([^\"]+)\"" included "${line}")
    set(included "${CMAKE_MATCH_1}")
    string(REGEX MATCH "^[^/]+/" included_layer "${included}")
    string(REGEX REPLACE "/$" "" included_layer "${included_layer}")
    if(NOT included_layer OR NOT DEFINED layer_${included_layer})
      continue()
    endif()
    if(layer_${included_layer} GREATER layer_${own_layer}
       AND NOT "${source} -> ${included}" IN_LIST allowed_upward)
      string(STRIP "${line}" line)
      string(APPEND found "\n  src/${source}: ${line} (${own_layer} is below ${included_layer})")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "A file includes from a layer above its own "
                      "(utils <- config <- database <- services, exports <- gui <- app):${found}")
endif()
file(TOUCH "${STAMP}")
