# The Debian package: `cpack -G DEB` in a build directory writes
# wiretune_VERSION_amd64.deb with everything `cmake --install` puts in place
# under /usr, plus the files Debian asks of every package. scripts/package
# makes it from a build of its own with Debian's hardening flags, as
# Debian's own packages are built; the developer's build keeps its flags.
#
# Depends is computed from the binary by dpkg-shlibdeps (package dpkg-dev).
# FluidSynth is not among them: the program loads it only for --synth and
# --wav, and a General MIDI SoundFont is only read then. Both are recommended,
# not required: apt installs recommendations by default, yet someone who plays
# into other synthesizers' MIDI ports can leave them out, and the program then
# says why --synth and --wav cannot work. The package name names the SONAME
# the program loads (libfluidsynth.so.3).

# wiretune_install_gzipped(SOURCE DESTINATION): installs SOURCE compressed
# with gzip -9n (no name or time in the header, so that the same text always
# gives the same file) as DESTINATION, relative to the installation prefix.
function(wiretune_install_gzipped source destination)
  install(CODE "
    set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
    get_filename_component(directory \"\${target}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${directory}\")
    message(STATUS \"Installing: \${target}\")
    execute_process(COMMAND gzip -9nc \"${source}\"
                    OUTPUT_FILE \"\${target}\" COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${target}\")")
endfunction()

wiretune_install_gzipped(${PROJECT_SOURCE_DIR}/man/wiretune.1
                         share/man/man1/wiretune.1.gz)

set(CPACK_PACKAGE_NAME wiretune)
# The project's own contact, the package's Maintainer and the copyright
# file's Upstream-Contact alike (never a committer's address). The project
# has no mail domain of its own yet: the address is under .invalid
# (RFC 2606), which says so rather than pointing at someone else's; whoever
# publishes the package gives the real one with
# -DWIRETUNE_PACKAGE_CONTACT='NAME <ADDRESS>'.
set(WIRETUNE_PACKAGE_CONTACT "wiretune developers <wiretune@wiretune.invalid>"
    CACHE STRING "The Debian package's Maintainer and Upstream-Contact")
set(CPACK_PACKAGE_VENDOR "wiretune developers")
set(CPACK_PACKAGE_CONTACT "${WIRETUNE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play network traffic as music")
# Debian shows the description as it is: lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "\
wiretune captures packets with libpcap, live from a network adapter or
from a capture file, and plays a General MIDI note chosen from the bytes
of each one: through a MIDI port, through the built-in FluidSynth
synthesizer, into WAV and Standard MIDI files, or as OSC messages for a
SuperCollider or Pure Data patch.

Each kind of traffic can have an instrument of its own, chosen with
capture filters (a ready set for DNS, the web, SSH and more comes with
it), and a capture can play at its own rhythm. A line per packet and a
piano-roll picture show what is heard.

It lets you listen to a link, hear a scan go by, or let a class hear
what loading a web page sounds like.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Stripped as Debian strips (dh_strip): the compilers' notes in .comment and
# .note go too.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                            --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/wiretune\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# bash-completion loads the completion the package ships; the suggestions
# play what it writes: a WAV (paplay, aplay or sox's play) and a MIDI file
# (FluidSynth's own program).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libfluidsynth3, timgm6mb-soundfont | sf2-soundfont-gm, bash-completion")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
    "pulseaudio-utils | alsa-utils | sox, fluidsynth")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian's documents: the copyright file with the contact above, the
# changelog (Debian's format, required of every package) made for this
# version, compressed; and the patches that play --osc messages, for Pure
# Data and SuperCollider.
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in
               ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright
        DESTINATION share/doc/wiretune)
install(FILES ${PROJECT_SOURCE_DIR}/examples/wiretune.pd
              ${PROJECT_SOURCE_DIR}/examples/wiretune.scd
        DESTINATION share/doc/wiretune/examples)
string(TIMESTAMP WIRETUNE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in
               ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
wiretune_install_gzipped(${CMAKE_CURRENT_BINARY_DIR}/changelog
                         share/doc/wiretune/changelog.gz)

include(CPack)

# The package scripts/package makes (in a build directory of its own
# below this one), checked against the tree and by lintian, where
# installed: ctest -L package --output-on-failure
add_test(NAME package
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/package/test_package.py
          ${CMAKE_BINARY_DIR}/package ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
set_tests_properties(package PROPERTIES
  LABELS package
  SKIP_RETURN_CODE 77
  TIMEOUT 300
  ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
