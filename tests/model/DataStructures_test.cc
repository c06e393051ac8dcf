/*
 * A copied vertex has its own point: changing one spares the other.
 */
#include "model/DataStructures.h"

#include <gtest/gtest.h>

TEST(TVertexTest, CopiesOwnTheirPoint) {
  TVertex a{{1.0L, 2.0L}, 3.0L, 4.0L};
  TVertex b = a;
  b.Point[0] = 9.0L;
  EXPECT_EQ(a.Point[0], 1.0L);
  EXPECT_EQ(b.Value, 3.0L);
}
