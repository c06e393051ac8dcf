#include "platform/Random.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

class RandomTest : public ::testing::Test {
 protected:
  void TearDown() override { SetRandomSeed(std::nullopt); }
};

TEST_F(RandomTest, FollowsTheLinearCongruentialRule) {
  SetRandomState(0);
  EXPECT_EQ(RandomUniform(), 1.0L / 4294967296.0L);
  EXPECT_EQ(RandomState(), 1u);
  EXPECT_EQ(RandomUniform(), 134775814.0L / 4294967296.0L);
  // The product wraps modulo 2^32.
  SetRandomState(0xFFFFFFFFu);
  RandomUniform();
  EXPECT_EQ(RandomState(), 4160191484u);
  // u never reaches 1.
  SetRandomState(1298181734u);  // the state before 2^32 - 1
  EXPECT_EQ(RandomUniform(), 4294967295.0L / 4294967296.0L);
}

TEST_F(RandomTest, ExplicitSeedBecomesTheStateAtEverySeeding) {
  SetRandomSeed(7);
  EXPECT_EQ(RandomSeed(), std::optional<uint32_t>(7));
  RandomizeGenerator();
  EXPECT_EQ(RandomState(), 7u);
  const long double first = RandomUniform();
  RandomizeGenerator();
  EXPECT_EQ(RandomUniform(), first);

  SetRandomSeed(std::nullopt);
  EXPECT_EQ(RandomSeed(), std::nullopt);
}

}  // namespace
