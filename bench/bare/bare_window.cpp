// The baseline of the whole-process start-up benchmark: a program on SDL alone that opens
// the kind of window the app host opens, with the same renderer request, presents one
// cleared frame, prints the CLOCK_MONOTONIC time of that and exits. Headless (no DISPLAY)
// it draws on an off-screen surface, as the app host does.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main() {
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
