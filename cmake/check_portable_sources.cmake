# Fails the build when a source of the program names a path under /proc, which Windows lacks;
# only the platform file (src/utils/platform.cpp) may. Run by the build:
#   cmake -DSOURCE_DIR=<repository> -DSTAMP=<file to touch> -P check_portable_sources.cmake
file(GLOB_RECURSE sources "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h")
set(found "")
foreach(source IN LISTS sources)
  if(source STREQUAL "${SOURCE_DIR}/src/utils/platform.cpp")
    continue()
  endif()
  file(STRINGS "${source}" lines REGEX "\"/proc(/|\")")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(APPEND found "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "A path under /proc exists on Linux only; go through src/utils/platform.h:${found}")
endif()
file(TOUCH "${STAMP}")
