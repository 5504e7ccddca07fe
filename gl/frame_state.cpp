/*
 * Sets the blending, clear, viewport and depth state for drawing a frame.
 */
#include "gl/frame_state.h"

#include <GL/glew.h>

void EnablePremultipliedBlending()
{
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Source colour must already be multiplied by alpha: 0.5 at alpha 0.5 over 0.8 gives 0.5 + 0.8
    // * 0.5 = 0.9.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void ClearToBlack()
{
    ClearToBackground(glm::vec3(0.0f));
}

void ClearToBackground(const glm::vec3& background)
{
    glClearColor(background.r, background.g, background.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void BeginViewerFrame(int width, int height, const glm::vec3& background)
{
    glViewport(0, 0, width, height);
    EnablePremultipliedBlending();
    ClearToBackground(background);
    glEnable(GL_DEPTH_TEST);
}
