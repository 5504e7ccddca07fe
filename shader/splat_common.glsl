// What the passes over the splats share (the cull, the point presort, the projection): when a splat
// can change a pixel, how its screen footprint is bounded, and the test for finite numbers.

// A splat fainter than this everywhere never changes an 8-bit pixel.
const float MIN_ALPHA = 1.0 / 255.0;
// The Jacobian is taken at most this far outside the view (in units of the view's half size), as the
// centre of a splat far off to the side would otherwise stretch its footprint without bound.
const float JACOBIAN_LIMIT = 1.3;
// The low-pass widening of every screen covariance, in pixels squared.
const float DILATION = 0.3;

bool IsFinite(vec3 v)
{
    return !any(isnan(v)) && !any(isinf(v));
}

bool IsFinite(vec4 v)
{
    return !any(isnan(v)) && !any(isinf(v));
}
