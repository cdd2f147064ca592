// The baseline of the whole-process start-up benchmark: a program on SDL alone that opens
// the kind of window the app host opens, with the same renderer request, presents one
// cleared frame, prints the CLOCK_MONOTONIC time of that and exits. Headless (no DISPLAY)
// it draws on an off-screen surface, as the app host does. With --picture its frame also
// shows a full-screen picture and a small translucent one, uploaded for it: what a first
// frame with anything in it costs the renderer (a window's GL renderer compiles its
// drawing paths and uploads the pictures at the first present).
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

int main(int argc, char** argv) {
    const bool picture = argc > 1 && std::strcmp(argv[1], "--picture") == 0;
    const bool headless = std::getenv("DISPLAY") == nullptr;
    if (headless && !std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_Init(SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) return 1;
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    SDL_Window* w = nullptr;
    SDL_Surface* surf = nullptr;
    SDL_Renderer* r = nullptr;
    if (!headless) {
        w = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 640,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (w) r = SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
        if (w && !r) r = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
    } else {
        surf = SDL_CreateRGBSurfaceWithFormat(0, 960, 640, 32, SDL_PIXELFORMAT_RGBA32);
        if (surf) r = SDL_CreateSoftwareRenderer(surf);
    }
    if (!r) return 1;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    if (picture) {
        std::vector<uint32_t> full(960 * 640, 0xff663311u), small(300 * 40, 0x80ffffffu);
        SDL_Texture* back = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 960, 640);
        SDL_Texture* label = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 300, 40);
        if (!back || !label) return 1;
        SDL_UpdateTexture(back, nullptr, full.data(), 960 * 4);
        SDL_UpdateTexture(label, nullptr, small.data(), 300 * 4);
        SDL_SetTextureBlendMode(label, SDL_BLENDMODE_BLEND);
        SDL_RenderCopy(r, back, nullptr, nullptr);
        const SDL_Rect at{330, 300, 300, 40};
        SDL_RenderCopy(r, label, nullptr, &at);
    }
    SDL_RenderPresent(r);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("presented bare %.3f\n", ts.tv_sec * 1e3 + ts.tv_nsec / 1e6);
    std::fflush(stdout);
    SDL_DestroyRenderer(r);
    if (w) SDL_DestroyWindow(w);
    if (surf) SDL_FreeSurface(surf);
    SDL_Quit();
    return 0;
}
