// The GL state a frame of the viewer starts from: premultiplied-alpha blending (every renderer draws
// that way), an opaque black clear, the depth test. Needs a current GL context.
#pragma once

void EnablePremultipliedBlending();

// Clears the colour to opaque black and the depth.
void ClearToBlack();

// A frame over the whole width x height target: the viewport, premultiplied blending, the black clear
// and the depth test, in that order.
void BeginViewerFrame(int width, int height);
