#include <gtest/gtest.h>

#include "app/window/bar_animation.h"

namespace {

TEST(BarAnimation, EasingCurve)
{
  EXPECT_DOUBLE_EQ(ease_curve(0.0), 0.0);
  EXPECT_DOUBLE_EQ(ease_curve(1.0), 1.0);
  // At x = 0.1 the curve's parameter is 1/4, where y = 0.15625.
  EXPECT_NEAR(ease_curve(0.1), 0.15625, 1e-5);
  EXPECT_NEAR(ease_curve(0.5), 0.87783, 1e-4);
  EXPECT_NEAR(ease_curve(0.75), 0.97548, 1e-4);
  double last = 0.0;
  for (int i = 1; i <= 100; i++) {
    double v = ease_curve(i / 100.0);
    EXPECT_GE(v, last) << i;
    last = v;
  }
}

TEST(BarAnimation, EasedValueRetargetsFromWhereItIs)
{
  EasedValue e = {};
  EXPECT_FALSE(eased_value_advance(&e, 1000));   // at its target: nothing moves

  eased_value_set_target(&e, 1.0, 0);
  EXPECT_TRUE(eased_value_advance(&e, 24000));   // a tenth of the way in time
  EXPECT_NEAR(e.value, 0.15625, 1e-5);
  EXPECT_TRUE(eased_value_advance(&e, 120000));
  EXPECT_NEAR(e.value, 0.87783, 1e-4);

  // Turned back half-way: starts from the current value at the current time.
  eased_value_set_target(&e, 0.0, 120000);
  EXPECT_NEAR(e.from, 0.87783, 1e-4);
  EXPECT_TRUE(eased_value_advance(&e, 120000 + 24000));
  EXPECT_NEAR(e.value, 0.87783 * (1 - 0.15625), 1e-4);
  EXPECT_FALSE(eased_value_advance(&e, 120000 + BAR_EASE_DURATION_US));
  EXPECT_EQ(e.value, 0.0);
  EXPECT_FALSE(eased_value_advance(&e, 999999999));
}

}  // namespace
