# Shared build rules: every library and test of the project goes through these functions,
# so that warnings, include paths and test labels are set in one place.

set(KESTRO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2)
if(KESTRO_WERROR)
  list(APPEND KESTRO_WARNINGS -Werror)
endif()
# Under the sanitizers GCC 12 reports uninitialised reads inside the standard library's own
# regex and function code (false positives); the checks stay on in ordinary builds.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KESTRO_WARNINGS -Wno-maybe-uninitialized)
endif()
# Boost.Asio's handler fences are standalone atomic fences, which GCC warns the thread sanitizer
# does not follow; its scheduler hands handlers over under mutexes, which it does follow.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KESTRO_WARNINGS -Wno-tsan)
endif()

# ccache caches a precompiled header, and so the compilations that read it, only when it may be
# sloppy about the macros of its making and about time macros: otherwise every new build folder
# compiles again each file that uses one. This sloppiness replaces the configured one. A
# precompiled header is removed before it is made again (ccache_pch_launcher.sh says why).
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
  set(CMAKE_CXX_COMPILER_LAUNCHER env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_CURRENT_LIST_DIR}/ccache_pch_launcher.sh ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

function(kestro_set_warnings target)
  target_compile_options(${target} PRIVATE ${KESTRO_WARNINGS})
endfunction()

# The outside headers most of the client's code includes, precompiled once with kestro_core's
# flags (Client/core) and reused by the libraries and programs above it: parsing them again in
# each file was about a quarter of the libraries' build. Only outside headers, so that a change to the project's own does
# not rebuild it; and only the standard library's and Qt's, whose names stay in their namespaces
# or carry Qt's prefix (Boost and libcurl bring in POSIX names such as sync() and connect(),
# which would then meet the code's own names in files that never include them). GCC takes a
# precompiled header only where the macros it was made with are defined alike, so its users link
# kestro_core, whose usage requirements every library above it shares; a mismatch stops the
# build (-Winvalid-pch with -Werror).
set(KESTRO_SHARED_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque> <functional>
  <future> <list> <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread>
  <unordered_map> <unordered_set> <utility> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QMap>
  <QMutex> <QObject> <QPointer> <QSet> <QSharedPointer> <QString> <QStringList> <QThread> <QTimer>
  <QUrl> <QVariant>
  <QApplication> <QCheckBox> <QDialog> <QFrame> <QHBoxLayout> <QIcon> <QLabel> <QLineEdit>
  <QPainter> <QPixmap> <QPushButton> <QStyle> <QVBoxLayout> <QWidget>)

# For a target at the release optimisation that links kestro_core.
function(kestro_use_shared_pch target)
  target_precompile_headers(${target} REUSE_FROM kestro_core)
endfunction()

# KESTRO_UNITY_BUILD compiles each library's files eight at a time (CMake's unity build): the
# project's own headers are then read once per batch, which halves the libraries' share of a
# clean build. scripts/test turns it on; an incremental build is quicker without it. The files
# of KESTRO_UNITY_SKIP keep a compilation of their own: their private helpers share a name with
# another file's of the same library, which in one batch would clash or, worse, overload each
# other. A new file whose private names meet another's in its batch stops the build.
option(KESTRO_UNITY_BUILD "Compile the libraries' files in batches (for clean builds)" OFF)
set(KESTRO_UNITY_SKIP
  Client/api/account_calls.cpp
  Client/api/block_upload.cpp
  Client/api/file_reads.cpp
  Client/api/folder_lister.cpp
  Client/api/oauth.cpp
  Client/app/exception_watcher.cpp
  Client/core/digests.cpp
  Client/core/file_contents.cpp
  Client/database/configdb_small.cpp
  Client/engine/eventmanager.cpp
  Client/engine/eventmanager_housekeeping.cpp
  Client/engine/eventworker_local_deleted.cpp
  Client/engine/eventworker_local_moved.cpp
  Client/engine/eventworker_remote_folders.cpp
  Client/engine/eventworker_remote_locks_rights.cpp
  Client/engine/raw_event_queue.cpp
  Client/engine/sync_task_start.cpp
  Client/gui/foundation/windowfocuslistener.cpp
  Client/gui/messages/messages_resources.cpp
  Client/gui/settings/configlock.cpp
  Client/gui/settings/lansynctabsettings.cpp
  Client/gui/settings/legacy_settings_resources.cpp
  Client/gui/settings/settingcontroller.cpp
  Client/gui/setup/folder_selection_resources.cpp
  Client/gui/setup/tessalywizardwindow.cpp
  Client/gui/sharing/uploadlinkwidget.cpp
  Client/platform/change_notifications.cpp
  Client/platform/drive_type.cpp
  Client/platform/file.cpp
  Client/platform/fs_ops.cpp
  Client/platform/shortcuts.cpp
  Client/platform/system_info.cpp
  Client/shellserver/shell_actions.cpp
  Client/transfers/digesting_writer.cpp
)

# kestro_add_library(<name> LIBS <what it uses>...)
# Builds every .cpp/.h/.qrc of the calling folder (not its sub-folders) into a static library
# that links exactly what LIBS names: the libraries of the layers below it that it calls, and
# outside packages. A call into a higher layer goes through a seam (core/seam.h), never a link.
function(kestro_add_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|qrc)$")
  if(NOT sources)
    # A folder that holds only headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/Client)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${sources} ${headers})
  if(KESTRO_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    foreach(src ${sources})
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${src})
      if(relative IN_LIST KESTRO_UNITY_SKIP)
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/Client)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  kestro_set_warnings(${name})
  if(kestro_core IN_LIST ARG_LIBS)
    kestro_use_shared_pch(${name})
  endif()
endfunction()

# kestro_add_test_pch(<name> LIBS <libraries> HEADERS <headers>...)
# A precompiled header shared by the test programs of one area (kestro_add_tests(... PCH <name>)):
# the tests' common headers (KESTRO_TEST_PCH_HEADERS) and the client headers nearly every test of
# the area includes, made with the usage requirements of LIBS, which each of those programs links
# too. Only the client's own headers, which their libraries compile with every warning: the
# precompiled header is read as a system header, whose warnings are not shown.
function(kestro_add_test_pch name)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
  set(target kestro_${name}_test_pch)
  add_library(${target} STATIC ${PROJECT_SOURCE_DIR}/tests/support/pch_anchor.cpp)
  target_link_libraries(${target} PRIVATE kestro_test_main ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_precompile_headers(${target} PRIVATE ${KESTRO_TEST_PCH_HEADERS} ${ARG_HEADERS})
  kestro_set_warnings(${target})
endfunction()

# kestro_add_tests(<label> LIBS <libraries under test>... [PCH <area>])
# Each *_test.cpp of the calling folder becomes one test program, run by CTest in its own
# sandbox (see tests/support/test_main.cpp) and labelled with the subsystem. The programs reuse
# the area's precompiled header when one is named, the tests' common one otherwise.
function(kestro_add_tests label)
  cmake_parse_arguments(ARG "" "PCH" "LIBS" ${ARGN})
  set(pch kestro_test_pch)
  if(ARG_PCH)
    set(pch kestro_${ARG_PCH}_test_pch)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${label}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE kestro_test_main ${ARG_LIBS} GTest::gtest GTest::gmock)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    kestro_set_warnings(${target})
    target_precompile_headers(${target} REUSE_FROM ${pch})
    # The moc pass would compile the shared header again for nothing in tests without a QObject.
    file(READ ${src} content)
    if(NOT content MATCHES "Q_OBJECT")
      set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    endif()
    kestro_long_test(${target} parts cost)
    if(parts GREATER 1)
      # GoogleTest's sharding: each case runs in exactly one of the parts.
      foreach(index RANGE 1 ${parts})
        math(EXPR shard "${index} - 1")
        set(part ${target}_${index}of${parts})
        add_test(NAME ${part} COMMAND ${target})
        set_tests_properties(${part} PROPERTIES LABELS ${label} TIMEOUT 600 COST ${cost}
          ENVIRONMENT "GTEST_TOTAL_SHARDS=${parts};GTEST_SHARD_INDEX=${shard}")
      endforeach()
    else()
      add_test(NAME ${target} COMMAND ${target})
      set_tests_properties(${target} PROPERTIES LABELS ${label} TIMEOUT 600 COST ${cost})
    endif()
  endforeach()
endfunction()

# kestro_long_test(<test> <parts variable> <cost variable>)
# The parts a test program runs as and the seconds each part takes, from KESTRO_LONG_TESTS
# (tests/CMakeLists.txt); 1 and 0 for a program not named there.
function(kestro_long_test name parts_var cost_var)
  set(parts 1)
  set(cost 0)
  list(FIND KESTRO_LONG_TESTS ${name} at)
  if(at GREATER_EQUAL 0)
    set_property(GLOBAL APPEND PROPERTY KESTRO_LONG_TESTS_FOUND ${name})
    math(EXPR at_seconds "${at} + 1")
    math(EXPR at_parts "${at} + 2")
    list(GET KESTRO_LONG_TESTS ${at_seconds} seconds)
    list(GET KESTRO_LONG_TESTS ${at_parts} parts)
    math(EXPR cost "${seconds} / ${parts}")
  endif()
  set(${parts_var} ${parts} PARENT_SCOPE)
  set(${cost_var} ${cost} PARENT_SCOPE)
endfunction()

# The cost of a test added without kestro_add_tests, which is never split.
function(kestro_set_test_cost test)
  kestro_long_test(${test} parts cost)
  if(parts GREATER 1)
    message(FATAL_ERROR "${test} cannot run as parts")
  endif()
  set_tests_properties(${test} PROPERTIES COST ${cost})
endfunction()

# A name of KESTRO_LONG_TESTS that matches no test (a program renamed or removed) stops the
# configuration: that program would quietly lose its parts.
function(kestro_check_long_tests)
  get_property(found GLOBAL PROPERTY KESTRO_LONG_TESTS_FOUND)
  list(LENGTH KESTRO_LONG_TESTS length)
  math(EXPR last "${length} - 1")
  foreach(at RANGE 0 ${last} 3)
    list(GET KESTRO_LONG_TESTS ${at} name)
    if(NOT name IN_LIST found)
      message(FATAL_ERROR "KESTRO_LONG_TESTS names ${name}, which is no test")
    endif()
  endforeach()
endfunction()

# On Windows the helper programs and shell extensions write their French log texts in
# Windows-1252, the code page their log files are read in there, so their narrow literals are
# compiled in it; elsewhere they stay UTF-8, as the client's own log. Their log lines and dump
# names carry two-digit years on purpose.
function(kestro_set_helper_options target)
  kestro_set_warnings(${target})
  target_compile_options(${target} PRIVATE -Wno-format-y2k)
  if(WIN32)
    target_compile_options(${target} PRIVATE -fexec-charset=CP1252)
  endif()
  # No Qt in them.
  set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTORCC OFF)
endfunction()
