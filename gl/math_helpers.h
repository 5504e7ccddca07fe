// Math helpers: transform composition and decomposition, points and vectors through a
// mat4, a finiteness check, the per-eye projection from view tangents, and sRGB decoding.
// Stateless, on glm.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

// translation x rotation x scale; the rotation need not be a unit quaternion (the all-zero
// quaternion is taken to mean no rotation).
glm::mat4 ComposeMat4(const glm::vec3& scale, const glm::quat& rotation, const glm::vec3& translation);
glm::mat4 ComposeMat4(float scale, const glm::quat& rotation, const glm::vec3& translation);
glm::mat4 ComposeMat4(const glm::quat& rotation, const glm::vec3& translation);

// A rotation whose fixed point is the pivot: T(pivot) x R x T(-pivot).
glm::mat4 RotationAboutPoint(const glm::vec3& pivot, const glm::quat& rotation);

// Only the x scale carries the sign of a reflection.
void SplitTransform(const glm::mat4& m, glm::vec3& scaleOut, glm::quat& rotationOut,
                    glm::vec3& translationOut);
void SplitTransform(const glm::mat3& m, glm::vec3& scaleOut, glm::quat& rotationOut);

// xyz of m x (p, 1) divided by its w.
glm::vec3 TransformPoint(const glm::mat4& m, const glm::vec3& p);
// The upper 3x3 of m times v: no translation, no divide.
glm::vec3 TransformVector(const glm::mat4& m, const glm::vec3& v);

glm::vec3 NormalizeOrFallback(const glm::vec3& v, const glm::vec3& fallback);

// The unit direction a view of cameraMat (looking down its -z) faces on the plane normal to the unit
// vector up: its forward direction flattened onto that plane, or, looking straight along up, its own up
// axis flattened (looking down) or the opposite (looking up): where a head would face once level.
glm::vec3 FlatHeading(const glm::mat4& cameraMat, const glm::vec3& up);

// No element is an infinity or a NaN.
bool IsFinite(const glm::mat4& m);

// Per-channel sRGB decoding of r, g and b; alpha is copied.
glm::vec4 LinearFromSrgb(const glm::vec4& color);

// OpenGL clip-space projection of an asymmetric frustum; farZ <= nearZ puts the far plane at infinity.
glm::mat4 ProjectionFromTangents(float tanLeft, float tanRight, float tanUp, float tanDown, float nearZ,
                                 float farZ);

// The same OpenGL perspective projection (as ProjectionFromTangents or glm::perspective make it) with
// its clip planes moved to nearZ and farZ; the field of view is kept.
glm::mat4 WithClipRange(const glm::mat4& projection, float nearZ, float farZ);
