# The outputs that make sound or files without a MIDI device: the built-in
# FluidSynth synthesizer, the WAV renderer and the Standard MIDI File writer,
# with the clock and file helpers they share. Included by the top-level
# CMakeLists, which adds these to wiretune_core and wiretune_tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLUIDSYNTH REQUIRED IMPORTED_TARGET fluidsynth)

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

set(WIRETUNE_OUTPUT_LIBRARIES PkgConfig::FLUIDSYNTH)
