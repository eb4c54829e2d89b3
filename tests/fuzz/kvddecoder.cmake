velmora_fuzz(kvddecoder RUNS 150 DEPS velmora_formats)
# The decoder loads the KVD library from the installation folder, as the program does: a copy of
# its own, in a folder no other target searches, so that the targets that only probe for the
# library (the settings, the command line) find none as before.
file(GLOB kvdapi_sources ${PROJECT_SOURCE_DIR}/libs/kvdapi/*.cpp)
kvdapi_library(kvdapi_fuzz ${CMAKE_CURRENT_BINARY_DIR}/kvdapi-fuzz)
add_dependencies(fuzz_kvddecoder kvdapi_fuzz)
target_compile_definitions(fuzz_kvddecoder PRIVATE VELMORA_FUZZ_KVDAPI_DIR="$<TARGET_FILE_DIR:kvdapi_fuzz>")
