// The core's arithmetic, which no window can show: -2 and 358 draw the same
// picture, and the aspect of a window nobody can make 0 pixels high.
#include <gtest/gtest.h>

#include <cstdint>

#include "core_internal.h"

namespace {

struct Step {
    std::int32_t from, delta, to;
};

TEST(Angle, StepsKeepTheSignOfTheSum) {
    const Step cases[] = {
        {0, 2, 2},   {356, 2, 358},   {358, 2, 0},  // forward wraps to 0, not 360
        {0, -2, -2}, {-2, -2, -4},    {-356, -2, -358}, {-358, -2, 0},  // back wraps to 0, not -360
        {-2, 2, 0},  {-358, 2, -356}, {2, -2, 0},                       // toward 0 from either side
    };
    for (const Step& c : cases)
        EXPECT_EQ(stepAngle(c.from, c.delta), c.to) << c.from << " + " << c.delta;
}

TEST(Angle, AFullTurnEitherWayReturnsToZeroWithinRange) {
    for (const std::int32_t delta : {2, -2}) {
        std::int32_t a = 0;
        bool sawExtreme = false;
        for (int i = 0; i < 180; ++i) {
            a = stepAngle(a, delta);
            EXPECT_EQ(a % 2, 0);
            EXPECT_LE(a, 358);
            EXPECT_GE(a, -358);
            if (a == 179 * delta) sawExtreme = true;
            if (i < 179) {
                EXPECT_NE(a, 0) << "reached 0 early, step " << i + 1;
            }
        }
        EXPECT_TRUE(sawExtreme) << delta;
        EXPECT_EQ(a, 0) << delta;
    }
}

TEST(Aspect, IsTheSinglePrecisionQuotient) {
    EXPECT_EQ(aspectRatio(900, 600), 1.5f);
    EXPECT_EQ(aspectRatio(600, 600), 1.0f);
    // 100/3 has no exact float: the bound is the float quotient, widened.
    const double widened = aspectRatio(100, 3);
    EXPECT_EQ(widened, static_cast<double>(100.0f / 3.0f));
    EXPECT_NE(widened, 100.0 / 3.0);
}

TEST(Aspect, AHeightBelowOneCountsAsOne) {
    EXPECT_EQ(aspectRatio(100, 0), 100.0f);
    EXPECT_EQ(aspectRatio(100, -5), 100.0f);
    EXPECT_EQ(aspectRatio(0, 0), 0.0f);
}

}  // namespace
