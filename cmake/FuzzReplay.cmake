# Runs one fuzz target for ctest from a clean start: the scratch corpus (which the target's own
# starting inputs and the inputs libFuzzer keeps are written to) and the run's HOME are emptied
# first, so every run of one commit reads the same inputs and makes the same mutations.
#
#   cmake -DSCRATCH=<folder> -DHOME_DIR=<folder> -P FuzzReplay.cmake -- <program> <arguments>...
foreach(folder SCRATCH HOME_DIR)
  if("${${folder}}" STREQUAL "")
    message(FATAL_ERROR "FuzzReplay.cmake: ${folder} is not set")
  endif()
  file(REMOVE_RECURSE ${${folder}})
  file(MAKE_DIRECTORY ${${folder}})
endforeach()

# The command follows the "--" on the command line.
set(command)
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
list(LENGTH command words)
if(words EQUAL 0)
  message(FATAL_ERROR "FuzzReplay.cmake: no command after --")
endif()

# The program runs at the same addresses in every run where the system lets a process turn off
# address randomisation. Coverage depends on addresses: the undefined-behaviour sanitizer's check
# of an object's dynamic type keeps a small cache keyed by the address of the object's type, and
# whether a check finds its entry there (a branch libFuzzer counts) depends on where the program
# was loaded. A branch seen in one run and not in the next changes which mutated inputs are kept
# and so every input after it.
find_program(SETARCH setarch)
if(SETARCH)
  execute_process(COMMAND uname -m OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${SETARCH} ${machine} -R true RESULT_VARIABLE fixed OUTPUT_QUIET ERROR_QUIET)
  if(fixed STREQUAL "0")
    list(PREPEND command ${SETARCH} ${machine} -R)
  else()
    set(SETARCH "")
  endif()
endif()
if(NOT SETARCH)
  message(STATUS "FuzzReplay.cmake: address randomisation stays on here (no setarch -R); "
                 "the mutated inputs may differ from run to run")
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE result)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "fuzz target failed: ${result}")
endif()
