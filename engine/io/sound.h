#pragma once
// Sound effects on SDL2_mixer; ".caf" files are decoded through libsndfile. Both are
// opened by the first init(), so a program that never opens a device never loads them.
//
// API summary (namespace eng::audio):
//   init()                   opens the audio device; on failure (no device, or
//                            SDL_AUDIODRIVER=dummy refusing) the app runs silent
//   openInBackground()       the same off the event thread, sounds decoded there too
//   available()              true when a device is open
//   load(path) -> Sound      null for a missing or unreadable file (playing null is a no-op)
//   play(sound, loops=0)     channel number, or -1 when silent or nothing to play
//   setVolume(v) / volume()  master volume 0..1 of the app's sounds
//   pauseAll() / resumeAll() / stopAll()   every sound the app (the current runtime) plays
//   fadeOutAll(ms)           fades every sound of the app out over ms; its channels then stay
//                            silent, sounds played afterwards included, until setVolume()
//   silenced()               true from a fade-out until the next setVolume()
//   The device is the process's; the volume and the sounds are each app's, and an app's
//   sounds stop when its runtime goes.
//   shutdown()
//
// Nothing here fails the app: without a device every call is a quiet no-op.

#include <memory>
#include <string>

namespace eng::audio {

struct SoundData;
using Sound = std::shared_ptr<SoundData>;

bool init();
// init() on a thread of its own, for an app host: the device's opening (the libraries, the
// driver's probe) and the decoding of the sounds loaded before it, and of every sound
// loaded from then on, run there, never in a frame; a sound plays once decoded (silent
// before, and if the device does not open). shutdown() stops that thread.
void openInBackground();
void shutdown();
bool available();

Sound load(const std::string& path);
int play(const Sound& s, int loops = 0);
void setVolume(double v);
double volume();
void pauseAll();
void resumeAll();
void stopAll();
void fadeOutAll(int ms);
bool silenced();

}  // namespace eng::audio
