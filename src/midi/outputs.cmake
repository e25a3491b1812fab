# The outputs that make sound or files without a MIDI device: the built-in
# FluidSynth synthesizer, the WAV renderer and the Standard MIDI File writer,
# with the clock and file helpers they share. Included by the top-level
# CMakeLists, which adds these to wiretune_core and wiretune_tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLUIDSYNTH REQUIRED fluidsynth)

# FluidSynth is loaded when first used (see fluid_synth.cc), by the name its
# shared library gives itself.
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

set(WIRETUNE_OUTPUT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/atomic_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/fanout_output.cc
  ${CMAKE_CURRENT_LIST_DIR}/fluid_synth.cc
  ${CMAKE_CURRENT_LIST_DIR}/midi_file_output.cc
  ${CMAKE_CURRENT_LIST_DIR}/quiet_stderr.cc
  ${CMAKE_CURRENT_LIST_DIR}/render_clock.cc
  ${CMAKE_CURRENT_LIST_DIR}/synth_output.cc
  ${CMAKE_CURRENT_LIST_DIR}/wav_output.cc
  ${CMAKE_CURRENT_LIST_DIR}/wav_writer.cc
)

# The tests find their Python readers in testdata/ beside them.
set(WIRETUNE_OUTPUT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/atomic_file_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/fanout_output_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/fluid_synth_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/midi_file_output_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/quiet_stderr_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/render_clock_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/synth_output_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/wav_output_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/wav_writer_test.cc
)

set(WIRETUNE_OUTPUT_LIBRARIES ${CMAKE_DL_LIBS})
