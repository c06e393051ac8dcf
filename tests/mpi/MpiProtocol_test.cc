// The messages between the ranks: values travel exactly, whatever the padding of a long double
// holds; a message cut short is refused.

#include "mpi/MpiProtocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "mpi/MpiRunner.h"
#include "platform/Errors.h"

namespace {

// The same value with different bytes in the padding of its slot.
long double WithPadding(long double value, unsigned char padding) {
  long double slot;
  // The fill has to come first: the copy then replaces the value's own bytes, and those from
  // kExtendedBytes on keep the filler.
  std::memset(&slot, padding, sizeof slot);
  std::memcpy(&slot, &value, kExtendedBytes);
  return slot;
}

// Comparing with == would call a NaN different from itself and -0.0 equal to 0.0. The padding is
// left out because it is no part of the value.
bool SameBits(long double a, long double b) { return std::memcmp(&a, &b, kExtendedBytes) == 0; }

// Values that a conversion on the way would spoil: a sign on zero, the smallest and largest
// magnitudes, an infinity, a NaN, and fractions that need the full mantissa.
const long double kValues[] = {
    0.1L,  // not a double: the last 11 bits of its mantissa would be lost as a double
    -0.0L,
    std::numeric_limits<long double>::denorm_min(),
    std::numeric_limits<long double>::max(),
    -std::numeric_limits<long double>::infinity(),
    std::numeric_limits<long double>::quiet_NaN(),
    1.0L / 3.0L,
};

TEST(MpiProtocol, PointsAndCostsTravelExactlyWhateverThePadding) {
  TMpiRequest request;
  request.Order = TMpiOrder::Evaluate;
  request.Sequence = 42;
  // Copied before any point is added, so the two requests agree in order and sequence and can
  // differ in the padding of their points alone.
  TMpiRequest padded = request;
  request.Points.emplace_back(std::begin(kValues), std::end(kValues));
  // A second point of another length shows that the boundary between points survives.
  request.Points.push_back({2.5L});
  for (const TDataVector& point : request.Points) {
    TDataVector other;
    for (const long double value : point) other.push_back(WithPadding(value, 0xAB));
    padded.Points.push_back(other);
  }
  // Only the value's own bytes travel, so the message does not depend on stray bytes.
  EXPECT_EQ(EncodeRequest(request), EncodeRequest(padded));

  // Decodes the padded request, yet compares with the plain values.
  const TMpiRequest decoded = DecodeRequest(EncodeRequest(padded));
  EXPECT_EQ(decoded.Order, TMpiOrder::Evaluate);
  EXPECT_EQ(decoded.Sequence, 42u);
  ASSERT_EQ(decoded.Points.size(), 2u);
  ASSERT_EQ(decoded.Points[0].size(), std::size(kValues));
  for (std::size_t i = 0; i < std::size(kValues); ++i) {
    EXPECT_TRUE(SameBits(decoded.Points[0][i], kValues[i])) << i;
  }

  TMpiReply reply;
  reply.Order = TMpiOrder::Evaluate;
  reply.Sequence = 42;
  reply.Initialized = true;
  for (const long double value : kValues) reply.Costs.push_back(WithPadding(value, 0x5C));
  const TMpiReply back = DecodeReply(EncodeReply(reply));
  // The test did not set Ok, so a new reply has to start out as a success.
  EXPECT_TRUE(back.Ok);
  EXPECT_TRUE(back.Initialized);
  ASSERT_EQ(back.Costs.size(), std::size(kValues));
  for (std::size_t i = 0; i < std::size(kValues); ++i) {
    EXPECT_TRUE(SameBits(back.Costs[i], kValues[i])) << i;
  }
}

TEST(MpiProtocol, StartOrderCarriesTheKernelAndTheReportItsWorker) {
  TMpiRequest request;
  request.Order = TMpiOrder::Start;
  request.Report = true;
  request.Spec.FileName = "/models/flow";
  // Blanks and quotes must arrive as they are, not split into words.
  request.Spec.StaticArguments = "%pn% 'two words'";
  request.Spec.Interface = ikNamedPipe;
  // The two waits differ, so fields exchanged on the way would be noticed.
  request.Spec.StartWait = std::chrono::milliseconds(1234);
  request.Spec.ReplyWait = std::chrono::milliseconds(77);
  const TMpiRequest decoded = DecodeRequest(EncodeRequest(request));
  EXPECT_EQ(decoded.Spec.FileName, "/models/flow");
  EXPECT_EQ(decoded.Spec.StaticArguments, "%pn% 'two words'");
  EXPECT_EQ(decoded.Spec.Interface, ikNamedPipe);
  EXPECT_EQ(decoded.Spec.StartWait, std::chrono::milliseconds(1234));
  EXPECT_EQ(decoded.Spec.ReplyWait, std::chrono::milliseconds(77));
  EXPECT_TRUE(decoded.Report);

  TMpiReply reply;
  reply.Order = TMpiOrder::Start;
  // A refused start still has to bring its reason and the report on its node.
  reply.Ok = false;
  reply.Text = "Library /models/flow.so not found. Please check path name!";
  reply.Report.Node = "node7";
  reply.Report.ProgramVersion = "0.1.0.0";
  const TMpiReply back = DecodeReply(EncodeReply(reply));
  EXPECT_FALSE(back.Ok);
  EXPECT_EQ(back.Text, reply.Text);
  EXPECT_EQ(back.Report.Node, "node7");
  EXPECT_EQ(back.Report.ProgramVersion, "0.1.0.0");
}

TEST(MpiProtocol, AMessageCutShortOrOfNoKnownOrderIsRefused) {
  TMpiRequest request;
  request.Order = TMpiOrder::Evaluate;
  request.Points.push_back({1.0L, 2.0L});
  const TBytes bytes = EncodeRequest(request);
  // Tries each length from 0 to one byte less than the whole, so a cut inside any field is
  // covered.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_THROW(DecodeRequest(std::span(bytes.data(), size)), EKalibrixError) << size;
  }
  TBytes unknown = bytes;
  // The order is the first byte and 200 is none of the known ones. The rest of the message is
  // intact, so nothing else can cause the refusal.
  unknown[0] = 200;
  EXPECT_THROW(DecodeRequest(unknown), EKalibrixError);
}

// Neighbours become a range from two ranks on, and gaps start a new entry: 1, 2, 4, 6, 7 gives
// "1-2, 4, 6-7". The start-up message shows ranks in this form.
TEST(MpiRunner, RankListsJoinNeighbours) {
  EXPECT_EQ(RankListText({1}), "1");
  EXPECT_EQ(RankListText({1, 2, 3, 4}), "1-4");
  EXPECT_EQ(RankListText({1, 2, 4, 6, 7}), "1-2, 4, 6-7");
}

}  // namespace
