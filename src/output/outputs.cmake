# FluidSynth is loaded when first used (see fluid_synth.cc), by the name its
# shared library gives itself; the build needs only its headers and that
# name. Included by the top-level CMakeLists.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLUIDSYNTH REQUIRED fluidsynth)

find_library(WIRETUNE_FLUIDSYNTH_PATH NAMES fluidsynth
             HINTS ${FLUIDSYNTH_LIBRARY_DIRS} REQUIRED)
execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${WIRETUNE_FLUIDSYNTH_PATH}
                OUTPUT_VARIABLE fluidsynth_headers COMMAND_ERROR_IS_FATAL ANY)
if(NOT fluidsynth_headers MATCHES "SONAME +([^ \n]+)")
  message(FATAL_ERROR "no SONAME in ${WIRETUNE_FLUIDSYNTH_PATH}")
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fluid_synth.cc
  PROPERTIES
    COMPILE_DEFINITIONS WIRETUNE_FLUIDSYNTH_LIBRARY="${CMAKE_MATCH_1}"
    INCLUDE_DIRECTORIES "${FLUIDSYNTH_INCLUDE_DIRS}")

# The page's server is Boost.Beast over Boost.Asio (Debian's libboost-dev),
# headers only, in the system's include folder; web_server.cc is the only
# file that includes them.
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)
