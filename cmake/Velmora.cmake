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

# Unity builds: the sources of a library or a test binary are compiled in batches of sixteen, one
# compiler run a batch. Parsing the Qt headers is most of a source's compile time and a batch
# parses them once, so a cold build takes a fraction of the time (bench/ci/RESULTS.md).
# scripts/build turns it on.
option(VELMORA_UNITY "Compile each library's sources in batches (unity build)" OFF)

# Batches the target's sources when the build is a unity build; the named files are compiled on
# their own.
function(velmora_unity target)
  if(VELMORA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    # A batch includes its sources, so GCC takes a source's file-local class used as a base (a
    # test fixture) for one from a header and warns; each source is still its own file.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    foreach(f ${ARGN})
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
        message(FATAL_ERROR "${target}: SEPARATE names ${f}, which is not in ${CMAKE_CURRENT_SOURCE_DIR}")
      endif()
      set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endif()
endfunction()

# velmora_subsystem(<name> [DEPS <targets>...] [SEPARATE <files>...])
# A static library velmora_<name> from every source file in the calling folder. SEPARATE names the
# sources a unity build compiles on their own: their file-local names (in an anonymous namespace)
# repeat those of another source of the library, and one batch cannot hold both; or they have
# static initialisers that only the programs using them should run (a program links a batch
# whole when it uses any source of it).
function(velmora_subsystem name)
  cmake_parse_arguments(A "" "" "DEPS;SEPARATE" ${ARGN})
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
  velmora_unity(velmora_${name} ${A_SEPARATE})
endfunction()

# velmora_test(<subsystem> [PLATFORM <qpa platform>] [DEPS <targets>...] [SEPARATE <files>...])
# One GoogleTest binary test_<subsystem> from every source file in the calling folder. The tests
# run on the offscreen platform, or on PLATFORM when given (e.g. offscreen with a screen file).
# SEPARATE as for velmora_subsystem.
function(velmora_test name)
  cmake_parse_arguments(A "" "PLATFORM" "DEPS;SEPARATE" ${ARGN})
  if(NOT A_PLATFORM)
    set(A_PLATFORM offscreen)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(test_${name} ${srcs})
  set_target_properties(test_${name} PROPERTIES AUTOMOC ON)
  velmora_autogen_follows_sources(test_${name} "${srcs}")
  target_link_libraries(test_${name} PRIVATE velmora_testsupport ${A_DEPS})
  velmora_use_pch(test_${name})
  velmora_unity(test_${name} ${A_SEPARATE})
  # A test's time limit only ends a hang, on a machine however busy: it stays well above the
  # tests' own deadline of a wait (testenv::kWaitDeadlineMs, 480 s), so that a wait that ends
  # there fails with the test's own message and tear-down.
  gtest_discover_tests(test_${name}
    DISCOVERY_TIMEOUT 60
    # One value per property: the module splits a value that holds a list into property names.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=${A_PLATFORM}"
    ENVIRONMENT_MODIFICATION "SANE_CONFIG_DIR=set:${VELMORA_TEST_SANE_CONFIG}"
    TIMEOUT 1200)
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

# Installation. `cmake --install` writes the layout of the build's velmora/ folder into
# <prefix>/${VELMORA_INSTALL_PKGDIR}: the programs find their libraries, tools and data beside
# them (RUNPATH relative to $ORIGIN), whatever the prefix, and bin/velmora links to the program.
set(VELMORA_INSTALL_PKGDIR "lib/velmora" CACHE STRING
  "Folder under the installation prefix that holds the program and everything it loads beside it")

# The RUNPATH of a binary installed in <pkgdir>/<subdir> that loads libraries from the named
# folders of <pkgdir> ("." for <pkgdir> itself).
function(velmora_origin_rpath out subdir)
  set(paths)
  foreach(dir ${ARGN})
    file(RELATIVE_PATH rel /pkg/${subdir} /pkg/${dir})
    if(rel STREQUAL "" OR rel STREQUAL ".")
      list(APPEND paths "$ORIGIN")
    else()
      list(APPEND paths "$ORIGIN/${rel}")
    endif()
  endforeach()
  set(${out} "${paths}" PARENT_SCOPE)
endfunction()

# Puts a binary of the installation in its place: built into the build's velmora/ folder
# (<subdir> below it), with the RUNPATH to the LIBDIRS it links; <out> becomes its folder in the
# installation. <property> is the output directory property of its kind.
function(velmora_install_place target property out)
  cmake_parse_arguments(A "" "SUBDIR" "LIBDIRS" ${ARGN})
  set(dir ${VELMORA_INSTALL_PKGDIR})
  set(builddir ${VELMORA_INSTALL_DIR})
  if(A_SUBDIR)
    string(APPEND dir /${A_SUBDIR})
    string(APPEND builddir /${A_SUBDIR})
  endif()
  set_target_properties(${target} PROPERTIES ${property} ${builddir})
  if(A_LIBDIRS)
    velmora_origin_rpath(rpath "${A_SUBDIR}" ${A_LIBDIRS})
    set_target_properties(${target} PROPERTIES BUILD_RPATH "${rpath}" INSTALL_RPATH "${rpath}")
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# velmora_install_program(<target> [SUBDIR <dir>] [LIBDIRS <dirs>...] [ON_PATH])
# Every program the installation holds is added with this: it is built into the build's velmora/
# folder (<dir> below it) and installed into the same place under <prefix>/<pkgdir>. LIBDIRS names
# the folders of <pkgdir> whose libraries it links ("." for the driver library beside the program);
# ON_PATH also links bin/<target> to it, for a program users start by name.
function(velmora_install_program target)
  cmake_parse_arguments(A "ON_PATH" "" "" ${ARGN})
  velmora_install_place(${target} RUNTIME_OUTPUT_DIRECTORY dir ${A_UNPARSED_ARGUMENTS})
  install(TARGETS ${target} RUNTIME DESTINATION ${dir})
  if(A_ON_PATH)
    # A relative link, so that the installation can be moved or staged under DESTDIR.
    set(link ${CMAKE_BINARY_DIR}/install-links/${target})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
    file(RELATIVE_PATH target_path /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${dir}/${target})
    file(CREATE_LINK ${target_path} ${link} SYMBOLIC)
    install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# velmora_install_library(<target> [SUBDIR <dir>] [LIBDIRS <dirs>...])
# A shared library the programs load from the installation (linked or opened at run time), in
# the build's velmora/ folder and in <prefix>/<pkgdir>, <dir> below each when given.
function(velmora_install_library target)
  velmora_install_place(${target} LIBRARY_OUTPUT_DIRECTORY dir ${ARGN})
  install(TARGETS ${target} LIBRARY DESTINATION ${dir})
endfunction()

# velmora_install_data(<files> DESTINATION <dir>)
# Data files the program reads from its installation folder (<dir> below it).
function(velmora_install_data)
  cmake_parse_arguments(A "" "DESTINATION" "" ${ARGN})
  install(FILES ${A_UNPARSED_ARGUMENTS} DESTINATION ${VELMORA_INSTALL_PKGDIR}/${A_DESTINATION})
endfunction()
