#include "gl/frame_state.h"

#include <GL/glew.h>

void EnablePremultipliedBlending()
{
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void ClearToBlack()
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void BeginViewerFrame(int width, int height)
{
    glViewport(0, 0, width, height);
    EnablePremultipliedBlending();
    ClearToBlack();
    glEnable(GL_DEPTH_TEST);
}
