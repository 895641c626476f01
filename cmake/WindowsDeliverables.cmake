# The Windows helper programs and extensions, cross-built from this same project with mingw-w64
# into <build>/windows, and run by their tests under wine.
#
# KESTRO_WINDOWS: AUTO builds them when the cross compiler and wine are installed, ON requires
# them (a missing tool stops the configuration), OFF leaves them out. Their 32-bit variants are
# built too (cmake/mingw-w64-i686.cmake, into <build>/windows32), without the test programs:
# there is no 32-bit wine to run them.
set(KESTRO_WINDOWS AUTO CACHE STRING "Cross-build the Windows deliverables and test them under wine (AUTO, ON, OFF)")
set(KESTRO_WINDOWS_JOBS 2 CACHE STRING "Parallel jobs of the Windows cross build")
set(KESTRO_WINDOWS_BINARY_DIR ${CMAKE_BINARY_DIR}/windows)
set(KESTRO_HAVE_WINDOWS OFF)

if(NOT KESTRO_WINDOWS STREQUAL "OFF")
  find_program(KESTRO_MINGW_CXX x86_64-w64-mingw32-g++-posix)
  find_program(KESTRO_MINGW32_CXX i686-w64-mingw32-g++-posix)
  find_program(KESTRO_WINE wine)
  find_program(KESTRO_WINEBOOT wineboot)
  find_program(KESTRO_WINESERVER wineserver)
  set(missing "")
  foreach(tool KESTRO_MINGW_CXX KESTRO_MINGW32_CXX KESTRO_WINE KESTRO_WINEBOOT KESTRO_WINESERVER)
    if(NOT ${tool})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  if(missing)
    if(KESTRO_WINDOWS STREQUAL "ON")
      message(FATAL_ERROR "Windows deliverables asked for, but not found: ${missing} (scripts/install-deps installs them)")
    endif()
    message(WARNING "Windows deliverables and their wine tests left out, not found: ${missing}")
  else()
    set(KESTRO_HAVE_WINDOWS ON)
  endif()
endif()

if(KESTRO_HAVE_WINDOWS)
  include(ExternalProject)
  # The launchers as they were given (Kestro.cmake wraps ccache in the build's own scope).
  ExternalProject_Add(windows-deliverables
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${KESTRO_WINDOWS_BINARY_DIR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DKESTRO_WERROR=${KESTRO_WERROR}
      -DKESTRO_BUILD_TESTS=${KESTRO_BUILD_TESTS}
      -DCMAKE_CXX_COMPILER_LAUNCHER=$CACHE{CMAKE_CXX_COMPILER_LAUNCHER}
      -DCMAKE_CXX_LINKER_LAUNCHER=$CACHE{CMAKE_CXX_LINKER_LAUNCHER}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${KESTRO_WINDOWS_BINARY_DIR} --parallel ${KESTRO_WINDOWS_JOBS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  # After the 64-bit build, so that the two do not share the cores.
  ExternalProject_Add(windows-deliverables-32
    DEPENDS windows-deliverables
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${KESTRO_WINDOWS_BINARY_DIR}32
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DKESTRO_WERROR=${KESTRO_WERROR}
      -DKESTRO_BUILD_TESTS=OFF
      -DCMAKE_CXX_COMPILER_LAUNCHER=$CACHE{CMAKE_CXX_COMPILER_LAUNCHER}
      -DCMAKE_CXX_LINKER_LAUNCHER=$CACHE{CMAKE_CXX_LINKER_LAUNCHER}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${KESTRO_WINDOWS_BINARY_DIR}32 --parallel ${KESTRO_WINDOWS_JOBS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
endif()
