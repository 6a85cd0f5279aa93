// The viewer core's arithmetic, and the angle it keeps, apart from GL so
// that they can be checked directly: two angles that draw the same picture
// (-2 and 358) are told apart only here.
#pragma once

#include <cstdint>

// The angle after one step of `delta` degrees: the remainder of signed
// division by 360, truncated toward zero, so its sign follows the sum.
std::int32_t stepAngle(std::int32_t angle, std::int32_t delta);

// Width over height in single precision, the half-width of the frustum at
// the near plane. A height below 1 counts as 1, so the projection is always
// defined.
float aspectRatio(int width, int height);

// The current angle, for drawing.
std::int32_t planetAngle();
