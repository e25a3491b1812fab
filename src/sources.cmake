# Every source file of the program and of its unit tests, once, by layer.
# The top-level CMakeLists builds them; the fuzz build takes the layers its
# targets exercise.
set(WIRETUNE_SRC ${CMAKE_CURRENT_LIST_DIR})

# The console dialog: plain rules over streams, fuzzed on its own.
set(WIRETUNE_DIALOG_SOURCES
  ${WIRETUNE_SRC}/control/dialog.cc
  ${WIRETUNE_SRC}/control/instruments.cc
)
# Voices read from the command line and files, fuzzed on their own.
set(WIRETUNE_VOICES_SOURCES
  ${WIRETUNE_DIALOG_SOURCES}
  ${WIRETUNE_SRC}/control/voices.cc
)
set(WIRETUNE_CONTROL_SOURCES
  ${WIRETUNE_VOICES_SOURCES}
  ${WIRETUNE_SRC}/control/console_streams.cc
  ${WIRETUNE_SRC}/control/interrupt.cc
  ${WIRETUNE_SRC}/control/options.cc
  ${WIRETUNE_SRC}/control/player.cc
  ${WIRETUNE_SRC}/control/port_choice.cc
  ${WIRETUNE_SRC}/control/privileges.cc
  ${WIRETUNE_SRC}/control/progress.cc
  ${WIRETUNE_SRC}/control/run_outputs.cc
  ${WIRETUNE_SRC}/control/run_report.cc
  ${WIRETUNE_SRC}/control/run_voices.cc
)
# Our reader of classic pcap files' records, fuzzed on its own.
set(WIRETUNE_RECORDS_SOURCES
  ${WIRETUNE_SRC}/capture/pcap_records.cc
)
# The reader of sFlow datagrams and what it tells of losses: plain functions
# over their bytes, fuzzed on their own.
set(WIRETUNE_SFLOW_SOURCES
  ${WIRETUNE_SRC}/capture/sflow_losses.cc
  ${WIRETUNE_SRC}/capture/sflow_reader.cc
)
set(WIRETUNE_CAPTURE_SOURCES
  ${WIRETUNE_RECORDS_SOURCES}
  ${WIRETUNE_SFLOW_SOURCES}
  ${WIRETUNE_SRC}/capture/capture_source.cc
  ${WIRETUNE_SRC}/capture/packet_ring.cc
  ${WIRETUNE_SRC}/capture/pcap_library.cc
)
# The reader that tells what a packet is: plain functions over its bytes,
# fuzzed on its own.
set(WIRETUNE_PACKET_TEXT_SOURCES
  ${WIRETUNE_SRC}/sonify/packet_text.cc
)
# The walk and what it writes: no library beneath it, fuzzed on its own.
set(WIRETUNE_SONIFY_SOURCES
  ${WIRETUNE_PACKET_TEXT_SOURCES}
  ${WIRETUNE_SRC}/sonify/hex_dump.cc
  ${WIRETUNE_SRC}/sonify/sonifier.cc
)
set(WIRETUNE_MIDI_SOURCES
  ${WIRETUNE_SRC}/midi/atomic_file.cc
  ${WIRETUNE_SRC}/midi/fan_out.cc
  ${WIRETUNE_SRC}/midi/fluid_synth.cc
  ${WIRETUNE_SRC}/midi/jack_watch.cc
  ${WIRETUNE_SRC}/midi/message_stream.cc
  ${WIRETUNE_SRC}/midi/midi_file_output.cc
  ${WIRETUNE_SRC}/midi/osc_encoding.cc
  ${WIRETUNE_SRC}/midi/osc_output.cc
  ${WIRETUNE_SRC}/midi/picture_output.cc
  ${WIRETUNE_SRC}/midi/quiet_stderr.cc
  ${WIRETUNE_SRC}/midi/render_clock.cc
  ${WIRETUNE_SRC}/midi/rtmidi_port.cc
  ${WIRETUNE_SRC}/midi/stall_watch.cc
  ${WIRETUNE_SRC}/midi/steady_clock.cc
  ${WIRETUNE_SRC}/midi/synth_output.cc
  ${WIRETUNE_SRC}/midi/system_outputs.cc
  ${WIRETUNE_SRC}/midi/wav_output.cc
  ${WIRETUNE_SRC}/midi/wav_writer.cc
)
set(WIRETUNE_CORE_SOURCES
  ${WIRETUNE_CONTROL_SOURCES}
  ${WIRETUNE_CAPTURE_SOURCES}
  ${WIRETUNE_SONIFY_SOURCES}
  ${WIRETUNE_MIDI_SOURCES}
)

# One test binary; the tests find their Python readers in testing/testdata/.
set(WIRETUNE_TEST_SOURCES
  ${WIRETUNE_SRC}/capture/capture_source_test.cc
  ${WIRETUNE_SRC}/capture/packet_ring_test.cc
  ${WIRETUNE_SRC}/capture/packet_text_corpus_test.cc
  ${WIRETUNE_SRC}/capture/pcap_library_test.cc
  ${WIRETUNE_SRC}/capture/pcap_records_test.cc
  ${WIRETUNE_SRC}/capture/sflow_losses_test.cc
  ${WIRETUNE_SRC}/capture/sflow_reader_test.cc
  ${WIRETUNE_SRC}/control/allocation_test.cc
  ${WIRETUNE_SRC}/control/dialog_test.cc
  ${WIRETUNE_SRC}/control/options_test.cc
  ${WIRETUNE_SRC}/control/player_test.cc
  ${WIRETUNE_SRC}/control/port_choice_test.cc
  ${WIRETUNE_SRC}/control/progress_test.cc
  ${WIRETUNE_SRC}/control/voices_test.cc
  ${WIRETUNE_SRC}/midi/atomic_file_test.cc
  ${WIRETUNE_SRC}/midi/fan_out_test.cc
  ${WIRETUNE_SRC}/midi/fluid_synth_test.cc
  ${WIRETUNE_SRC}/midi/message_stream_test.cc
  ${WIRETUNE_SRC}/midi/midi_file_output_test.cc
  ${WIRETUNE_SRC}/midi/osc_output_test.cc
  ${WIRETUNE_SRC}/midi/picture_output_test.cc
  ${WIRETUNE_SRC}/midi/quiet_stderr_test.cc
  ${WIRETUNE_SRC}/midi/render_clock_test.cc
  ${WIRETUNE_SRC}/midi/rtmidi_port_test.cc
  ${WIRETUNE_SRC}/midi/stall_watch_test.cc
  ${WIRETUNE_SRC}/midi/steady_clock_test.cc
  ${WIRETUNE_SRC}/midi/synth_output_test.cc
  ${WIRETUNE_SRC}/midi/wav_output_test.cc
  ${WIRETUNE_SRC}/midi/wav_writer_test.cc
  ${WIRETUNE_SRC}/sonify/hex_dump_test.cc
  ${WIRETUNE_SRC}/sonify/notes_test.cc
  ${WIRETUNE_SRC}/sonify/packet_text_test.cc
  ${WIRETUNE_SRC}/sonify/sonifier_test.cc
)
