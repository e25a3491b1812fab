# Every source file of the program and of its unit tests, once, by room,
# from the ground up (see src/README.md). The top-level CMakeLists builds
# them; the fuzz build takes the rooms its targets exercise.
set(WIRETUNE_SRC ${CMAKE_CURRENT_LIST_DIR})

# base/: what every room uses: clocks, files that appear whole, interrupts,
# the console's streams, privileges, watching for stalls. Text made safe for
# the terminal is used by the walk's --show and the voices too, fuzzed with
# them.
set(WIRETUNE_TERMINAL_TEXT_SOURCES
  ${WIRETUNE_SRC}/base/terminal_text.cc
)
set(WIRETUNE_BASE_SOURCES
  ${WIRETUNE_TERMINAL_TEXT_SOURCES}
  ${WIRETUNE_SRC}/base/atomic_file.cc
  ${WIRETUNE_SRC}/base/bounded_work.cc
  ${WIRETUNE_SRC}/base/console_streams.cc
  ${WIRETUNE_SRC}/base/interrupt.cc
  ${WIRETUNE_SRC}/base/keyed_hash.cc
  ${WIRETUNE_SRC}/base/privileges.cc
  ${WIRETUNE_SRC}/base/random_bytes.cc
  ${WIRETUNE_SRC}/base/quiet_stderr.cc
  ${WIRETUNE_SRC}/base/render_clock.cc
  ${WIRETUNE_SRC}/base/stall_watch.cc
  ${WIRETUNE_SRC}/base/steady_clock.cc
)
# packet/: the readers that tell what a packet is and what it says of its
# ends: plain functions over its bytes, each fuzzed on its own.
set(WIRETUNE_PACKET_TEXT_SOURCES
  ${WIRETUNE_SRC}/packet/flow_text.cc
  ${WIRETUNE_SRC}/packet/packet_text.cc
)
set(WIRETUNE_PACKET_FIELDS_SOURCES
  ${WIRETUNE_SRC}/packet/packet_fields.cc
  ${WIRETUNE_SRC}/packet/packet_keys.cc
)
set(WIRETUNE_PACKET_SOURCES
  ${WIRETUNE_PACKET_TEXT_SOURCES}
  ${WIRETUNE_PACKET_FIELDS_SOURCES}
  ${WIRETUNE_SRC}/packet/packet_printer.cc
  ${WIRETUNE_SRC}/packet/sample_source.cc
)
# midi/: messages, their shapes, and outputs joined as one.
set(WIRETUNE_MIDI_SOURCES
  ${WIRETUNE_SRC}/midi/fan_out.cc
  ${WIRETUNE_SRC}/midi/message_stream.cc
)
# capture/: packets in. Our reader of classic pcap files' records is fuzzed
# on its own.
set(WIRETUNE_RECORDS_SOURCES
  ${WIRETUNE_SRC}/capture/pcap/pcap_records.cc
)
# Following a sender's sequence numbers, whatever its protocol: plain data,
# fuzzed with each protocol that follows them.
set(WIRETUNE_SEQUENCE_SOURCES
  ${WIRETUNE_SRC}/capture/sequence_follower.cc
)
# The reader of sFlow datagrams, what it tells of losses, and the reader of
# UDP payloads in a capture of them: plain functions over their bytes,
# fuzzed on their own.
set(WIRETUNE_SFLOW_SOURCES
  ${WIRETUNE_SEQUENCE_SOURCES}
  ${WIRETUNE_SRC}/base/keyed_hash.cc
  ${WIRETUNE_SRC}/capture/sflow/sflow_losses.cc
  ${WIRETUNE_SRC}/capture/sflow/sflow_reader.cc
  ${WIRETUNE_SRC}/capture/udp_payload.cc
)
# capture/flows/: NetFlow v5, v9 and IPFIX: the reader of exporters'
# datagrams with the templates it holds, and the packets made of their
# records; plain code over bytes, fuzzed on its own (with the keyed hash of
# its tables).
set(WIRETUNE_FLOWS_SOURCES
  ${WIRETUNE_SRC}/capture/flows/flow_numbers.cc
  ${WIRETUNE_SRC}/capture/flows/flow_packet.cc
  ${WIRETUNE_SRC}/capture/flows/flow_reader.cc
  ${WIRETUNE_SRC}/capture/flows/flow_templates.cc
)
# Their input: --flows, and -r FILE --flows.
set(WIRETUNE_FLOW_INPUT_SOURCES
  ${WIRETUNE_SRC}/capture/flows/flow_input.cc
)
set(WIRETUNE_CAPTURE_SOURCES
  ${WIRETUNE_RECORDS_SOURCES}
  ${WIRETUNE_SFLOW_SOURCES}
  ${WIRETUNE_FLOWS_SOURCES}
  ${WIRETUNE_FLOW_INPUT_SOURCES}
  ${WIRETUNE_SRC}/capture/capture_phase.cc
  ${WIRETUNE_SRC}/capture/datagram_input.cc
  ${WIRETUNE_SRC}/capture/datagram_socket.cc
  ${WIRETUNE_SRC}/capture/input.cc
  ${WIRETUNE_SRC}/capture/packet_ring.cc
  ${WIRETUNE_SRC}/capture/packet_selector.cc
  ${WIRETUNE_SRC}/capture/queued_reader.cc
  ${WIRETUNE_SRC}/capture/pcap/pcap_library.cc
  ${WIRETUNE_SRC}/capture/sflow/sflow_input.cc
  ${WIRETUNE_SRC}/capture/sflow/sflow_report.cc
  ${WIRETUNE_SRC}/capture/udp_socket.cc
)
# sonify/: packets into notes: the walk, fuzzed on its own, the pacing, the
# voices' choice and the packet player; no library beneath them.
set(WIRETUNE_WALK_SOURCES
  ${WIRETUNE_PACKET_SOURCES}
  ${WIRETUNE_SRC}/base/keyed_hash.cc
  ${WIRETUNE_SRC}/sonify/forms.cc
  ${WIRETUNE_SRC}/sonify/pitch_keys.cc
  ${WIRETUNE_SRC}/sonify/scales.cc
  ${WIRETUNE_SRC}/sonify/voice_limits.cc
  ${WIRETUNE_SRC}/sonify/walk.cc
)
set(WIRETUNE_SONIFY_SOURCES
  ${WIRETUNE_WALK_SOURCES}
  ${WIRETUNE_SRC}/sonify/new_keys.cc
  ${WIRETUNE_SRC}/sonify/new_keys_settings.cc
  ${WIRETUNE_SRC}/sonify/pacing.cc
  ${WIRETUNE_SRC}/sonify/seen_keys.cc
  ${WIRETUNE_SRC}/sonify/packet_player.cc
  ${WIRETUNE_SRC}/sonify/voice_chooser.cc
)
# The page's server reads requests' text, and its stream writes JSON: plain
# functions over text, fuzzed on their own with the packet text the stream
# carries.
set(WIRETUNE_WEB_REQUEST_SOURCES
  ${WIRETUNE_TERMINAL_TEXT_SOURCES}
  ${WIRETUNE_PACKET_SOURCES}
  ${WIRETUNE_SRC}/output/show_line.cc
  ${WIRETUNE_SRC}/output/web_request.cc
  ${WIRETUNE_SRC}/output/web_stream.cc
)
# output/: one file (or pair) for each thing that plays or records.
set(WIRETUNE_OUTPUT_SOURCES
  ${WIRETUNE_SRC}/output/fluid_synth.cc
  ${WIRETUNE_SRC}/output/jack_watch.cc
  ${WIRETUNE_SRC}/output/limiter.cc
  ${WIRETUNE_SRC}/output/midi_file_output.cc
  ${WIRETUNE_SRC}/output/osc_encoding.cc
  ${WIRETUNE_SRC}/output/osc_output.cc
  ${WIRETUNE_SRC}/output/output_table.cc
  ${WIRETUNE_SRC}/output/picture_output.cc
  ${WIRETUNE_SRC}/output/rtmidi_port.cc
  ${WIRETUNE_SRC}/output/show_line.cc
  ${WIRETUNE_SRC}/output/synth_output.cc
  ${WIRETUNE_SRC}/output/system_outputs.cc
  ${WIRETUNE_SRC}/output/wav_output.cc
  ${WIRETUNE_SRC}/output/wav_writer.cc
  ${WIRETUNE_SRC}/output/web_output.cc
  ${WIRETUNE_SRC}/output/web_request.cc
  ${WIRETUNE_SRC}/output/web_server.cc
  ${WIRETUNE_SRC}/output/web_stream.cc
)
# control/: the run's story. The console dialog is plain rules over
# streams, and the voices plain reading of text: each fuzzed on its own.
set(WIRETUNE_DIALOG_SOURCES
  ${WIRETUNE_SRC}/control/dialog.cc
  ${WIRETUNE_SRC}/control/instruments.cc
)
# (Voices read their keys' values, their limits and sFlow addresses, with
# what the rooms below them give.)
set(WIRETUNE_VOICES_SOURCES
  ${WIRETUNE_TERMINAL_TEXT_SOURCES}
  ${WIRETUNE_DIALOG_SOURCES}
  ${WIRETUNE_SRC}/control/voice_keys.cc
  ${WIRETUNE_SRC}/control/voices.cc
  ${WIRETUNE_SRC}/packet/packet_keys.cc
  ${WIRETUNE_SRC}/packet/sample_source.cc
  ${WIRETUNE_SRC}/sonify/forms.cc
  ${WIRETUNE_SRC}/sonify/scales.cc
  ${WIRETUNE_SRC}/sonify/new_keys_settings.cc
  ${WIRETUNE_SRC}/sonify/voice_limits.cc
)
set(WIRETUNE_CONTROL_SOURCES
  ${WIRETUNE_VOICES_SOURCES}
  ${WIRETUNE_SRC}/control/input_table.cc
  ${WIRETUNE_SRC}/control/options.cc
  ${WIRETUNE_SRC}/control/player.cc
  ${WIRETUNE_SRC}/control/port_choice.cc
  ${WIRETUNE_SRC}/control/progress.cc
  ${WIRETUNE_SRC}/control/run_outputs.cc
  ${WIRETUNE_SRC}/control/run_report.cc
  ${WIRETUNE_SRC}/control/run_voices.cc
  ${WIRETUNE_SRC}/control/show_lines.cc
  ${WIRETUNE_SRC}/control/voice_filters.cc
)
set(WIRETUNE_CORE_SOURCES
  ${WIRETUNE_BASE_SOURCES}
  ${WIRETUNE_PACKET_SOURCES}
  ${WIRETUNE_MIDI_SOURCES}
  ${WIRETUNE_CAPTURE_SOURCES}
  ${WIRETUNE_SONIFY_SOURCES}
  ${WIRETUNE_OUTPUT_SOURCES}
  ${WIRETUNE_CONTROL_SOURCES}
)
list(REMOVE_DUPLICATES WIRETUNE_CORE_SOURCES)

# One test binary; the tests find their Python readers in testing/testdata/.
file(GLOB WIRETUNE_TEST_SOURCES CONFIGURE_DEPENDS
  ${WIRETUNE_SRC}/*/*_test.cc ${WIRETUNE_SRC}/*/*/*_test.cc)
