# Shared build helpers.

add_library(velmora_options INTERFACE)
target_compile_options(velmora_options INTERFACE -Wall -Wextra)
target_compile_definitions(velmora_options INTERFACE
  VELMORA_VERSION_STRING="${PROJECT_VERSION}")

# Precompiled headers are off by default. A precompiled header of the whole Qt modules is some
# 370 MB: loading it made each translation unit two to four times slower to compile than parsing
# the Qt headers it includes, and since it embeds the build folder's paths the compiler cache could
# not share objects between two checkouts (bench/ci/RESULTS.md). Sources include what they use.
option(VELMORA_PCH "Compile with a shared precompiled header of the Qt modules" OFF)
if(VELMORA_PCH)
  add_library(velmora_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch_dummy.cpp)
  target_link_libraries(velmora_pch PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets velmora_options)
  target_precompile_headers(velmora_pch PUBLIC
    <QtCore/QtCore> <QtGui/QtGui> <QtWidgets/QtWidgets> <vector> <string> <memory>)
endif()

# Gives a target the shared precompiled header when the build uses one.
function(velmora_use_pch target)
  if(VELMORA_PCH)
    target_precompile_headers(${target} REUSE_FROM velmora_pch)
  endif()
endfunction()

# AUTOMOC reruns only when a file it scanned before changes, so a new Q_OBJECT header picked up by
# a glob would never be moc'ed (link errors "undefined reference to vtable"). The autogen step
# depends on the CMake files read for its folder, so a listing of the target's sources, rewritten
# only when the list changes, is included here as one of them.
function(velmora_autogen_follows_sources target srcs)
  string(REPLACE ";" "\n# " listing "${srcs}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.cmake)
  file(CONFIGURE OUTPUT ${file} CONTENT "# ${listing}\n")
  include(${file})
endfunction()

# velmora_subsystem(<name> [DEPS <targets>...])
# A static library velmora_<name> from every source file in the calling folder.
function(velmora_subsystem name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/pch_dummy.cpp)
  endif()
  add_library(velmora_${name} STATIC ${srcs})
  set_target_properties(velmora_${name} PROPERTIES AUTOMOC ON AUTOUIC ON)
  velmora_autogen_follows_sources(velmora_${name} "${srcs}")
  target_include_directories(velmora_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/libs)
  target_link_libraries(velmora_${name} PUBLIC velmora_options ${A_DEPS})
  target_link_libraries(velmora_${name} PRIVATE Qt6::Core Qt6::Gui Qt6::Widgets)
  velmora_use_pch(velmora_${name})
endfunction()

# velmora_test(<subsystem> [PLATFORM <qpa platform>] [DEPS <targets>...])
# One GoogleTest binary test_<subsystem> from every source file in the calling folder. The tests
# run on the offscreen platform, or on PLATFORM when given (e.g. offscreen with a screen file).
function(velmora_test name)
  cmake_parse_arguments(A "" "PLATFORM" "DEPS" ${ARGN})
  if(NOT A_PLATFORM)
    set(A_PLATFORM offscreen)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(test_${name} ${srcs})
  set_target_properties(test_${name} PROPERTIES AUTOMOC ON)
  velmora_autogen_follows_sources(test_${name} "${srcs}")
  target_link_libraries(test_${name} PRIVATE velmora_testsupport ${A_DEPS})
  velmora_use_pch(test_${name})
  gtest_discover_tests(test_${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=${A_PLATFORM};VELMORA_BUILD_DIR=${CMAKE_BINARY_DIR};VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    TIMEOUT 300)
endfunction()

# Adds every sub-folder of the calling folder that has a CMakeLists.txt (libs/, tools/, bench/).
function(velmora_add_child_dirs)
  file(GLOB subdirs CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(d ${subdirs})
    if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()
