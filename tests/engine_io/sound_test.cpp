/*
 * Checks loading, playing, volume and fading of sounds on top of SDL_mixer, with short tones
 * generated by the tests themselves. One audio device serves the whole suite, so tests that close
 * it open it again at the end. Volume, silence and playing channels belong to the current Runtime,
 * and the tests switch between two of them with Runtime::Scope. A play that cannot start returns
 * -1 and not an error, so many channel checks run only where a device is available.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstdlib>
#include <vector>

#include <SDL_mixer.h>

#include <memory>

#include "engine/core/runtime.h"
#include "engine/io/sound.h"
#include "test_util.h"

using namespace eng;

class SoundTest : public iotest::Scratch {
protected:
    static void SetUpTestSuite() {
        ::setenv("SDL_AUDIODRIVER", "dummy", 0);
        audio::init();
    }
    static void TearDownTestSuite() { audio::shutdown(); }

    // Writes a mono tone of 2205 samples at 22050 per second, which is a tenth of a second, in the
    // given container format, and returns its path.
    std::string writeTone(const std::string& name, int format) {
        std::string p = path(name);
        SF_INFO info{};
        info.samplerate = 22050;
        info.channels = 1;
        info.format = format;
        SNDFILE* sf = sf_open(p.c_str(), SFM_WRITE, &info);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_NE(sf, nullptr) << sf_strerror(nullptr);
        std::vector<short> pcm(2205);
        // The peak of 8000 stays well inside the 16-bit range of 32767, so the conversion cannot
        // overflow.
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<short>(8000 * std::sin(i * 0.1));
        sf_write_short(sf, pcm.data(), static_cast<sf_count_t>(pcm.size()));
        sf_close(sf);
        return p;
    }
};

TEST_F(SoundTest, MissingFileIsANoOp) {
    auto s = audio::load(path("nothing.caf"));
    EXPECT_EQ(s, nullptr);
    // Playing the null handle is allowed, so callers need not check what load gave them.
    EXPECT_EQ(audio::play(s), -1);
}

TEST_F(SoundTest, LoadsWavAndCafAndControlsAll) {
    auto wav = audio::load(writeTone("tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    auto caf = audio::load(writeTone("tone.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16));
    ASSERT_NE(wav, nullptr);
    ASSERT_NE(caf, nullptr);
    if (audio::available()) {
        EXPECT_GE(audio::play(wav), 0);
        EXPECT_GE(audio::play(caf), 0);
    }
    audio::setVolume(0.5);
    EXPECT_DOUBLE_EQ(audio::volume(), 0.5);
    // Values above 1 are held at 1.
    audio::setVolume(7);
    EXPECT_DOUBLE_EQ(audio::volume(), 1.0);
    audio::pauseAll();
    audio::resumeAll();
    audio::fadeOutAll(1000);
    audio::stopAll();
}

TEST_F(SoundTest, UnreadableFileGivesNothing) {
    ASSERT_TRUE(fs::writeFileAtomic(path("bad.caf"), "not audio"));
    // With a device open the file is decoded while loading, so bad content gives null. Without one
    // a handle may come back, yet playing it still gives -1, which is checked either way.
    if (audio::available()) {
        EXPECT_EQ(audio::load(path("bad.caf")), nullptr);
    }
    EXPECT_EQ(audio::play(audio::load(path("bad.caf"))), -1);
}

TEST_F(SoundTest, NoDeviceMeansSilenceNotFailure) {
    std::string wav = writeTone("tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The device has to be closed first, so that init opens it afresh and meets the unknown
    // driver.
    audio::shutdown();
    const char* old = std::getenv("SDL_AUDIODRIVER");
    std::string saved = old ? old : "";
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_FALSE(audio::init());
    EXPECT_FALSE(audio::available());
    auto s = audio::load(wav);
    EXPECT_NE(s, nullptr);  // the handle exists; it just plays nothing
    EXPECT_EQ(audio::play(s), -1);
    audio::setVolume(0.3);
    audio::pauseAll();
    audio::resumeAll();
    audio::fadeOutAll(500);
    ::setenv("SDL_AUDIODRIVER", saved.empty() ? "dummy" : saved.c_str(), 1);
    // Reopens the device for the tests that follow, after the driver variable has a usable value
    // again.
    audio::init();
}

TEST_F(SoundTest, EachAppHasItsOwnVolumeAndSounds) {
    auto tone = audio::load(writeTone("tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_NE(tone, nullptr);
    auto a = std::make_unique<Runtime>(true);
    Runtime b(true);
    int chA = -1, chB = -1;
    {
        Runtime::Scope scope(*a);
        audio::setVolume(0.2);
        // The -1 makes the tone repeat; played once it would last a tenth of a second and could
        // end before the checks on its channel.
        chA = audio::play(tone, -1);
    }
    audio::setVolume(0.9);  // b is current
    chB = audio::play(tone, -1);
    EXPECT_DOUBLE_EQ(audio::volume(), 0.9);
    {
        Runtime::Scope scope(*a);
        EXPECT_DOUBLE_EQ(audio::volume(), 0.2);
        audio::stopAll();
    }
    if (audio::available()) {
        ASSERT_GE(chA, 0);
        ASSERT_GE(chB, 0);
        EXPECT_FALSE(Mix_Playing(chA));
        EXPECT_TRUE(Mix_Playing(chB)) << "a's stop left b's sound playing";
        // A volume of -1 asks SDL_mixer for the channel's volume without changing it. With a
        // maximum of 128, 0.9 gives 115.2, plus 0.5 is 115.7, cut to 115.
        EXPECT_EQ(Mix_Volume(chB, -1), static_cast<int>(0.9 * MIX_MAX_VOLUME + 0.5));
        {
            Runtime::Scope scope(*a);
            // The stop above ended a's first sound, so a new one is started to have something
            // playing when a goes away.
            chA = audio::play(tone, -1);
        }
        a.reset();  // an app going away takes its sounds with it
        EXPECT_FALSE(Mix_Playing(chA));
        EXPECT_TRUE(Mix_Playing(chB));
    }
    audio::stopAll();
}

// A fade-out leaves the app's channels silent, a sound started after it included, until the
// volume is set again; the other app's sounds keep their volume.
TEST_F(SoundTest, AFadeOutLeavesTheAppSilentUntilTheVolumeIsSetAgain) {
    auto tone = audio::load(writeTone("tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_NE(tone, nullptr);
    Runtime a(true), b(true);
    int chA = -1, chB = -1;
    {
        Runtime::Scope scope(b);
        // Set before a fades, so the later check shows that the fade left this volume as it was.
        audio::setVolume(0.6);
    }
    {
        Runtime::Scope scope(a);
        audio::setVolume(1);
        audio::play(tone, -1);
        EXPECT_FALSE(audio::silenced());
        audio::fadeOutAll(1000);
        // True as soon as the fade is asked for, not only when its 1000 ms are over.
        EXPECT_TRUE(audio::silenced());
        chA = audio::play(tone, -1);
        if (audio::available()) {
            ASSERT_GE(chA, 0);
            EXPECT_EQ(Mix_Volume(chA, -1), 0) << "a sound started after the fade-out is silent";
        }
    }
    {
        Runtime::Scope scope(b);
        EXPECT_FALSE(audio::silenced()) << "the other app did not fade";
        chB = audio::play(tone, -1);
        if (audio::available()) {
            ASSERT_GE(chB, 0);
            EXPECT_EQ(Mix_Volume(chB, -1), static_cast<int>(0.6 * MIX_MAX_VOLUME + 0.5));
        }
    }
    {
        Runtime::Scope scope(a);
        // The same value as before the fade, so setVolume has to lift the silence even when the
        // number does not change.
        audio::setVolume(1);
        EXPECT_FALSE(audio::silenced());
        int again = audio::play(tone);
        if (audio::available()) {
            EXPECT_EQ(Mix_Volume(chA, -1), MIX_MAX_VOLUME) << "setting the volume brings the playing channel back";
            ASSERT_GE(again, 0);
            EXPECT_EQ(Mix_Volume(again, -1), MIX_MAX_VOLUME);
        }
        // stopAll reaches only the current app's channels, so each app stops its own looping tones
        // in its own scope.
        audio::stopAll();
    }
    {
        Runtime::Scope scope(b);
        audio::stopAll();
    }
}

// An app host opens the device off the event thread: the sounds loaded before it opens
// (silent meanwhile), while it opens and after are decoded on that thread and play once
// ready; a missing file still gives nothing at once, and a shutdown stops the thread.
TEST_F(SoundTest, OpenedInTheBackgroundSoundsPlayOnceDecoded) {
    std::string wav = writeTone("tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::string caf = writeTone("tone.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16);
    audio::shutdown();
    auto closed = audio::load(caf);
    // A closed device still yields a handle, which becomes playable once the device is open and
    // the file decoded.
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(audio::play(closed), -1);
    audio::openInBackground();
    auto early = audio::load(wav);
    // A missing file is noticed by the call itself, without waiting for the decoding thread.
    EXPECT_EQ(audio::load(path("nothing.wav")), nullptr);
    ASSERT_NE(early, nullptr) << "a handle at once, whether or not the device is open yet";
    auto later = audio::load(caf);
    int a = -1, b = -1, c = -1;
    // Tries for about 5 seconds, 500 rounds of 10 ms. A sound that has got its channel is not
    // asked again, so each one starts once.
    for (int i = 0; i < 500 && (a < 0 || b < 0 || c < 0); ++i) {
        if (a < 0) a = audio::play(early);
        if (b < 0) b = audio::play(later);
        if (c < 0) c = audio::play(closed);
        if (a < 0 || b < 0 || c < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(audio::available());
    EXPECT_GE(a, 0) << "the sound loaded while the device opened plays once decoded";
    EXPECT_GE(b, 0);
    EXPECT_GE(c, 0) << "the sound loaded before the device was asked for plays too";
    audio::stopAll();
    audio::shutdown();
    EXPECT_FALSE(audio::available());
    EXPECT_EQ(audio::play(audio::load(wav)), -1) << "closed: silent, and no thread to decode on";
    // Leaves the device open again for whichever test comes next.
    audio::init();
}
