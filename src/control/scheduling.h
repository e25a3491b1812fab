// Real-time scheduling for the thread that plays: on a busy machine an
// ordinary thread can wake several milliseconds after its pause ends or its
// packet arrives, and the note with it. Audio programs ask for a real-time
// policy for this reason; we take its lowest priority, below the audio
// servers' own threads, so we never hold up the sound we feed.
#ifndef WIRETUNE_CONTROL_SCHEDULING_H_
#define WIRETUNE_CONTROL_SCHEDULING_H_

#include <string>

namespace wiretune {

// Puts the calling thread under the real-time policy; threads it starts
// later keep the ordinary one. False, with the reason, where the system
// does not allow it (without root or a real-time limit, say).
bool useRealTimeScheduling(std::string& error);

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_SCHEDULING_H_
