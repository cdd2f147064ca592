#include "engine/io/sound.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/job_thread.h"
#include "engine/core/log.h"
#include "engine/core/runtime_setting.h"
#include "engine/io/files.h"
#include "engine/io/text.h"

namespace eng::audio {

namespace {

// The mixer and libsndfile (with the codecs they bring) are opened by the first init(),
// not mapped by the loader at every start of a program that may never open a device. Each
// name below is the library's own function, reached through its pointer.
#define KEX_MIXER_FUNCTIONS(X)                                                                              \
    X(Mix_Init) X(Mix_Quit) X(Mix_OpenAudio) X(Mix_CloseAudio) X(Mix_AllocateChannels) X(Mix_LoadWAV)        \
    X(Mix_LoadWAV_RW) X(Mix_FreeChunk) X(Mix_PlayChannel) X(Mix_Volume) X(Mix_HaltChannel) X(Mix_Pause)      \
    X(Mix_Resume) X(Mix_FadeOutChannel)
#define KEX_SNDFILE_FUNCTIONS(X) X(sf_open) X(sf_close) X(sf_readf_short)

struct SoundLibs {
#define KEX_POINTER(name) decltype(&::name) name = nullptr;
    KEX_MIXER_FUNCTIONS(KEX_POINTER)
    KEX_SNDFILE_FUNCTIONS(KEX_POINTER)
#undef KEX_POINTER
    bool mixer = false;    // every mixer function found
    bool sndfile = false;  // every libsndfile function found
    std::string why;       // what failed to open, for the log
};

template <class F>
bool resolve(void* lib, const char* name, F& out) {
    out = lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    return out != nullptr;
}

const SoundLibs& libs() {
    static SoundLibs l;
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept open for the life of the process: chunks and the device live in them.
        void* mix = dlopen("libSDL2_mixer-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!mix) {
            const char* e = dlerror();
            l.why = e ? e : "libSDL2_mixer-2.0.so.0 not found";
        }
        l.mixer = mix != nullptr;
#define KEX_RESOLVE(name) l.mixer = resolve(mix, #name, l.name) && l.mixer;
        KEX_MIXER_FUNCTIONS(KEX_RESOLVE)
#undef KEX_RESOLVE
        void* snd = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
        l.sndfile = snd != nullptr;
#define KEX_RESOLVE(name) l.sndfile = resolve(snd, #name, l.name) && l.sndfile;
        KEX_SNDFILE_FUNCTIONS(KEX_RESOLVE)
#undef KEX_RESOLVE
        if (mix && !l.mixer) l.why = "libSDL2_mixer lacks a function this build needs";
    });
    return l;
}

}  // namespace

struct SoundData {
    // Set once: at load, or by the audio thread when the device opens in the background.
    std::atomic<Mix_Chunk*> chunk{nullptr};
    std::string path;
    ~SoundData() {
        if (Mix_Chunk* c = chunk.load()) libs().Mix_FreeChunk(c);
    }
};

namespace {

// The device is the process's; the volume and the sounds playing are each app's, so one
// phone of a duel muted or paused leaves the other's sounds alone.
std::atomic<bool> gOpen{false};

// A device opened in the background: the opening (the libraries, the driver's probe) and
// every sound's decoding run on this thread, in order, never in a frame; a shutdown drops
// the decodings not begun.
JobThread& audioThread() {
    static JobThread t{JobThread::AtStop::Drop};
    return t;
}

RuntimeSetting<struct VolumeTag, double>& volumeSetting() {
    static RuntimeSetting<struct VolumeTag, double> s{1.0};
    return s;
}
// After a fade-out the app's channels stay silent, the sounds it starts then included,
// until it sets the volume again (the game home does, a second after it shows).
RuntimeSetting<struct FadedTag, bool>& fadedSetting() {
    static RuntimeSetting<struct FadedTag, bool> s{false};
    return s;
}

// Which app started the sound on each channel (null: code outside any runtime).
std::map<int, const Runtime*>& owners() {
    static std::map<int, const Runtime*> m;
    return m;
}
const Runtime* currentApp() { return Runtime::hasCurrent() ? &Runtime::current() : nullptr; }

// An app going away takes its sounds with it.
struct Playing {
    const Runtime* rt = nullptr;
    ~Playing() {
        auto& m = owners();
        for (auto it = m.begin(); it != m.end();) {
            if (it->second != rt) {
                ++it;
                continue;
            }
            if (gOpen) libs().Mix_HaltChannel(it->first);
            it = m.erase(it);
        }
    }
};

template <class F>
void forOwnChannels(F&& f) {
    if (!gOpen) return;
    const Runtime* me = currentApp();
    for (auto& [ch, rt] : owners())
        if (rt == me) f(ch);
}

int mixVolume(double v) { return static_cast<int>(std::clamp(v, 0.0, 1.0) * MIX_MAX_VOLUME + 0.5); }

bool endsWithCaf(const std::string& p) {
    if (p.size() < 4) return false;
    std::string e = p.substr(p.size() - 4);
    e = text::asciiLower(e);
    return e == ".caf";
}

void put16(std::vector<unsigned char>& v, uint32_t x) {
    v.push_back(x & 0xff);
    v.push_back((x >> 8) & 0xff);
}
void put32(std::vector<unsigned char>& v, uint32_t x) {
    put16(v, x & 0xffff);
    put16(v, x >> 16);
}

// SDL_mixer cannot read Core Audio files; libsndfile decodes them to 16-bit PCM, which
// goes to the mixer as an in-memory WAV so the mixer converts it to the device format.
Mix_Chunk* loadCaf(const std::string& path) {
    if (!libs().sndfile) return nullptr;
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* sf = libs().sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) return nullptr;
    if (info.channels <= 0 || info.channels > 8 || info.frames <= 0 || info.frames > (1 << 26)) {
        libs().sf_close(sf);
        return nullptr;
    }
    std::vector<short> pcm(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_count_t got = libs().sf_readf_short(sf, pcm.data(), info.frames);
    libs().sf_close(sf);
    if (got <= 0) return nullptr;
    uint32_t dataBytes = static_cast<uint32_t>(got * info.channels * 2);
    std::vector<unsigned char> wav;
    wav.reserve(44 + dataBytes);
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    put32(wav, 36 + dataBytes);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(wav, 16);
    put16(wav, 1);
    put16(wav, static_cast<uint32_t>(info.channels));
    put32(wav, static_cast<uint32_t>(info.samplerate));
    put32(wav, static_cast<uint32_t>(info.samplerate * info.channels * 2));
    put16(wav, static_cast<uint32_t>(info.channels * 2));
    put16(wav, 16);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put32(wav, dataBytes);
    const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
    wav.insert(wav.end(), bytes, bytes + dataBytes);
    return libs().Mix_LoadWAV_RW(SDL_RWFromConstMem(wav.data(), static_cast<int>(wav.size())), 1);
}

Mix_Chunk* decode(const std::string& path) {
    return endsWithCaf(path) ? loadCaf(path) : libs().Mix_LoadWAV(path.c_str());
}

// Sounds loaded while no device is open, decoded when one opens in the background.
std::mutex gPendingMutex;
std::vector<std::weak_ptr<SoundData>> gPending;

void addPending(const std::shared_ptr<SoundData>& s) {
    std::lock_guard<std::mutex> lock(gPendingMutex);
    std::erase_if(gPending, [](const std::weak_ptr<SoundData>& w) { return w.expired(); });
    gPending.push_back(s);
}

// On the audio thread.
void decodePending() {
    std::vector<std::weak_ptr<SoundData>> todo;
    {
        std::lock_guard<std::mutex> lock(gPendingMutex);
        todo.swap(gPending);
    }
    if (!gOpen) return;
    for (auto& w : todo) {
        auto held = w.lock();
        if (!held || held->chunk.load()) continue;
        if (Mix_Chunk* c = decode(held->path)) held->chunk.store(c);
        else log::print("sound: cannot load " + held->path + ": " + Mix_GetError());
    }
}

}  // namespace

bool init() {
    if (gOpen) return true;
    if (!libs().mixer) {
        log::print("sound: no mixer library (" + libs().why + "), running silent");
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log::print(std::string("sound: no audio (") + SDL_GetError() + "), running silent");
        return false;
    }
    libs().Mix_Init(MIX_INIT_MP3 | MIX_INIT_OGG);
    if (libs().Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
        log::print(std::string("sound: cannot open the device (") + Mix_GetError() + "), running silent");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    libs().Mix_AllocateChannels(16);
    gOpen = true;
    return true;
}

void openInBackground() {
    if (gOpen || audioThread().active()) return;
    audioThread().run([] {
        init();
        decodePending();
    });
}

void shutdown() {
    audioThread().stop();
    if (!gOpen) return;
    libs().Mix_HaltChannel(-1);
    libs().Mix_CloseAudio();
    libs().Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    gOpen = false;
    owners().clear();
}

bool available() { return gOpen; }

Sound load(const std::string& path) {
    if (!fs::isFile(path)) return nullptr;
    auto s = std::make_shared<SoundData>();
    s->path = path;
    if (!gOpen || audioThread().active()) {
        // Silent for now: decoded on the audio thread when a device opens there (or has).
        addPending(s);
        if (audioThread().active()) audioThread().run(decodePending);
        return s;
    }
    s->chunk.store(decode(path));
    if (!s->chunk.load()) {
        log::print("sound: cannot load " + path + ": " + Mix_GetError());
        return nullptr;
    }
    return s;
}

int play(const Sound& s, int loops) {
    Mix_Chunk* c = s ? s->chunk.load() : nullptr;
    if (!gOpen || !c) return -1;
    int ch = libs().Mix_PlayChannel(-1, c, loops);
    if (ch < 0) return ch;
    const Runtime* me = currentApp();
    if (Runtime::hasCurrent()) Runtime::current().local<Playing>().rt = me;
    owners()[ch] = me;
    libs().Mix_Volume(ch, fadedSetting().get() ? 0 : mixVolume(volume()));
    return ch;
}

void setVolume(double v) {
    v = std::clamp(v, 0.0, 1.0);
    volumeSetting().set(v);
    fadedSetting().set(false);
    forOwnChannels([v](int ch) { libs().Mix_Volume(ch, mixVolume(v)); });
}

double volume() { return volumeSetting().get(); }

void pauseAll() {
    forOwnChannels([](int ch) { libs().Mix_Pause(ch); });
}
void resumeAll() {
    forOwnChannels([](int ch) { libs().Mix_Resume(ch); });
}
void stopAll() {
    forOwnChannels([](int ch) { libs().Mix_HaltChannel(ch); });
}
void fadeOutAll(int ms) {
    fadedSetting().set(true);
    forOwnChannels([ms](int ch) { libs().Mix_FadeOutChannel(ch, std::max(0, ms)); });
}

bool silenced() { return fadedSetting().get(); }

}  // namespace eng::audio
