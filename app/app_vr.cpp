// App, VR viewing path: OpenXR start-up, the mirror shader and per-eye callback, the VR part of
// Process and the VR branch of Render. Until that path is built, VR mode stops at start-up.
#include "app/app.h"

#include "app/log.h"

bool App::InitXr()
{
    Log::Error("OpenXR Init failed\n");
    return false;
}

bool App::InitMirror()
{
    return false;
}

bool App::ProcessVr(float)
{
    return false;
}

bool App::RenderVr(const glm::ivec2&)
{
    return false;
}
