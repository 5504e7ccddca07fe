// The GL state a frame of the viewer starts from: premultiplied-alpha blending (every renderer draws
// that way), an opaque clear (black unless a background colour is given), the depth test. Needs a
// current GL context.
#pragma once

#include <glm/glm.hpp>

void EnablePremultipliedBlending();

// Clears the colour to opaque black and the depth.
void ClearToBlack();
// Clears the colour to the opaque background and the depth.
void ClearToBackground(const glm::vec3& background);

// A frame over the whole width x height target: the viewport, premultiplied blending, the clear and
// the depth test, in that order.
void BeginViewerFrame(int width, int height, const glm::vec3& background = glm::vec3(0.0f));
