#include "app/app.h"

App::App(PlatformContext& mainContextIn) : mainContext(mainContextIn) {}

App::~App() {}

bool App::Init() { return true; }

void App::ProcessEvent(const SDL_Event&) {}

bool App::Process(float) { return true; }

bool App::Render(float, const glm::ivec2&) { return true; }

void App::ShowFrameRate(float) {}
