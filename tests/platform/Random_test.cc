#include "platform/Random.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(RandomTest, FollowsTheLinearCongruentialRule) {
  TRandomGenerator random(0);
  EXPECT_EQ(random.Uniform(), 1.0L / 4294967296.0L);
  EXPECT_EQ(random.State(), 1u);
  EXPECT_EQ(random.Uniform(), 134775814.0L / 4294967296.0L);
  // The product wraps modulo 2^32.
  random.SetState(0xFFFFFFFFu);
  random.Uniform();
  EXPECT_EQ(random.State(), 4160191484u);
  // u never reaches 1.
  random.SetState(1298181734u);  // the state before 2^32 - 1
  EXPECT_EQ(random.Uniform(), 4294967295.0L / 4294967296.0L);
}

TEST(RandomTest, AnExplicitSeedIsTheStartStateAndGeneratorsAreIndependent) {
  EXPECT_EQ(SearchSeed(7u), 7u);
  TRandomGenerator first(SearchSeed(7u));
  TRandomGenerator second(SearchSeed(7u));
  const long double u = first.Uniform();
  first.Uniform();
  EXPECT_EQ(second.Uniform(), u);  // the other search's draws do not move this one
}

}  // namespace
