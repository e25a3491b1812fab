// Every way a run ends, as the shell sees it. Any layer may name these; only
// the player (control/player.cc) decides which one a run ends with. Documented
// in the README, the manual page and --help: keep all four in step.
#ifndef WIRETUNE_BASE_EXIT_STATUS_H_
#define WIRETUNE_BASE_EXIT_STATUS_H_

namespace wiretune {

enum ExitStatus : int {
  // Capture ended without an error, or a listing was asked for.
  kExitOk = 0,
  // The MIDI output could not be made, no MIDI output port could be opened,
  // listing adapters failed, a MIDI send failed, the input ended at a
  // prompt, or an option's value was refused (bad filter, unknown port, file
  // that cannot be written).
  kExitFailure = 1,
  // The command line could not be parsed, or an option lacks another it
  // needs (--speed without --timing capture, say).
  kExitUsage = 2,
  // Interrupted: 128 plus the signal's number, as shells report it.
  kExitSignalBase = 128,
  // No adapter exists, the adapter number is out of range, the adapter or
  // capture file cannot be opened, not one sFlow datagram could be read
  // from a capture of them, or reading packets failed. The shell shows 255.
  kExitCaptureFailure = -1,
};

}  // namespace wiretune

#endif  // WIRETUNE_BASE_EXIT_STATUS_H_
