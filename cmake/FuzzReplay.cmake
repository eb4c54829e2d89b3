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

execute_process(COMMAND ${command} RESULT_VARIABLE result)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "fuzz target failed: ${result}")
endif()
