/*
 * Lays requests and replies out as bytes and rebuilds them on the other rank. Each encoder has a
 * decoder that reads the same fields in the same order, so a field added, dropped or moved in one
 * must be changed in the other too. The order byte comes first and is checked, then the sequence
 * number by which rank 0 matches a reply to its request. Lists are sent as a count followed by
 * their elements.
 */
#include "mpi/MpiProtocol.h"

#include <atomic>

#include "platform/Errors.h"

namespace {

void PutMilliseconds(TMessageWriter& writer, std::chrono::milliseconds value) {
  writer.PutInt64(value.count());
}

std::chrono::milliseconds GetMilliseconds(TMessageReader& reader) {
  return std::chrono::milliseconds(reader.GetInt64());
}

// What a worker needs of the kernel spec to make the same kernel; the rest is its own (pipe
// name, kernel host) or fixed there (isolation).
void PutSpec(TMessageWriter& writer, const TKernelSpec& spec) {
  writer.PutText(spec.FileName);
  writer.PutText(spec.StaticArguments);
  writer.PutByte(static_cast<std::uint8_t>(spec.Interface));
  writer.PutBool(spec.Isolate);
  writer.PutBool(spec.Residuals);
  PutMilliseconds(writer, spec.StartWait);
  // The flag keeps a missing ReplyWait apart from one of 0 ms. The wait is written in both cases,
  // so the fields after it stay at the same distance.
  writer.PutBool(spec.ReplyWait.has_value());
  PutMilliseconds(writer, spec.ReplyWait.value_or(std::chrono::milliseconds(0)));
  PutMilliseconds(writer, spec.ShutdownGrace);
  PutMilliseconds(writer, spec.HostEndWait);
}

// Fields that PutSpec does not send keep the values a fresh TKernelSpec has.
TKernelSpec GetSpec(TMessageReader& reader) {
  TKernelSpec spec;
  spec.FileName = reader.GetText();
  spec.StaticArguments = reader.GetText();
  spec.Interface = static_cast<TKernelInterface>(reader.GetByte());
  spec.Isolate = reader.GetBool();
  spec.Residuals = reader.GetBool();
  spec.StartWait = GetMilliseconds(reader);
  const bool replyWait = reader.GetBool();
  const std::chrono::milliseconds wait = GetMilliseconds(reader);
  if (replyWait) spec.ReplyWait = wait;
  spec.ShutdownGrace = GetMilliseconds(reader);
  spec.HostEndWait = GetMilliseconds(reader);
  return spec;
}

TMpiOrder GetOrder(TMessageReader& reader) {
  const std::uint8_t order = reader.GetByte();
  // The enumerators run from 1 (Start) to 11 (Quit) without a gap, so 0 and 12 raise here. An
  // order added after Quit would be refused until the upper bound is changed.
  if (order < static_cast<std::uint8_t>(TMpiOrder::Start) ||
      order > static_cast<std::uint8_t>(TMpiOrder::Quit)) {
    throw EKalibrixError("A message between the ranks of the MPI job names no known order (" +
                         std::to_string(order) + ").");
  }
  return static_cast<TMpiOrder>(order);
}

}  // namespace

std::string OrderName(TMpiOrder order) {
  switch (order) {
    case TMpiOrder::Start:
      return "start";
    case TMpiOrder::Init:
      return "init";
    case TMpiOrder::HostName:
      return "host name";
    case TMpiOrder::AppVersion:
      return "application version";
    case TMpiOrder::ServerVersion:
      return "server version";
    case TMpiOrder::IsResponding:
      return "version query";
    case TMpiOrder::Evaluate:
      return "evaluate";
    case TMpiOrder::ShutDown:
      return "shut down";
    case TMpiOrder::Cancel:
      return "cancel";
    case TMpiOrder::Kill:
      return "kill";
    case TMpiOrder::Quit:
      return "quit";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new order lacks a name.
  return "?";
}

// Every field is written whatever the order is, with unused ones at their defaults, so the decoder
// needs no case for each order.
TBytes EncodeRequest(const TMpiRequest& request) {
  TMessageWriter writer;
  writer.PutByte(static_cast<std::uint8_t>(request.Order));
  writer.PutUint32(request.Sequence);
  PutSpec(writer, request.Spec);
  writer.PutBool(request.Report);
  writer.PutUint32(static_cast<std::uint32_t>(request.Points.size()));
  for (const TDataVector& point : request.Points) {
    // Each point carries its own size: points (a, b) and (c) travel as 2, then 2, a, b, then 1, c.
    writer.PutUint32(static_cast<std::uint32_t>(point.size()));
    for (const long double coordinate : point) writer.PutExtended(coordinate);
  }
  PutMilliseconds(writer, request.Grace);
  return writer.Take();
}

TMpiRequest DecodeRequest(std::span<const unsigned char> bytes) {
  TMessageReader reader(bytes);
  TMpiRequest request;
  request.Order = GetOrder(reader);
  request.Sequence = reader.GetUint32();
  request.Spec = GetSpec(reader);
  request.Report = reader.GetBool();
  const std::uint32_t points = reader.GetUint32();
  // The lists grow as elements are read, not by the announced count. A count larger than the
  // message holds therefore ends in the reader's exception at the first missing element, not in a
  // huge allocation.
  for (std::uint32_t i = 0; i < points; ++i) {
    const std::uint32_t size = reader.GetUint32();
    TDataVector point;
    for (std::uint32_t j = 0; j < size; ++j) point.push_back(reader.GetExtended());
    request.Points.push_back(std::move(point));
  }
  request.Grace = GetMilliseconds(reader);
  return request;
}

TBytes EncodeReply(const TMpiReply& reply) {
  TMessageWriter writer;
  writer.PutByte(static_cast<std::uint8_t>(reply.Order));
  writer.PutUint32(reply.Sequence);
  writer.PutBool(reply.Ok);
  writer.PutBool(reply.Initialized);
  writer.PutText(reply.Text);
  writer.PutBool(reply.Flag);
  writer.PutUint32(static_cast<std::uint32_t>(reply.Costs.size()));
  for (const long double cost : reply.Costs) writer.PutExtended(cost);
  writer.PutUint32(static_cast<std::uint32_t>(reply.Residuals.size()));
  for (const std::vector<double>& residuals : reply.Residuals) {
    // As with points, each vector has its own length, so an empty one costs just its count of 0
    // and keeps its place in the list.
    writer.PutUint32(static_cast<std::uint32_t>(residuals.size()));
    for (const double r : residuals) writer.PutExtended(r);  // a double, exactly
  }
  writer.PutText(reply.Report.Node);
  writer.PutText(reply.Report.ProgramVersion);
  writer.PutText(reply.Report.KernelAppVersion);
  writer.PutText(reply.Report.KernelDescription);
  return writer.Take();
}

TMpiReply DecodeReply(std::span<const unsigned char> bytes) {
  TMessageReader reader(bytes);
  TMpiReply reply;
  reply.Order = GetOrder(reader);
  reply.Sequence = reader.GetUint32();
  reply.Ok = reader.GetBool();
  reply.Initialized = reader.GetBool();
  reply.Text = reader.GetText();
  reply.Flag = reader.GetBool();
  const std::uint32_t costs = reader.GetUint32();
  for (std::uint32_t i = 0; i < costs; ++i) reply.Costs.push_back(reader.GetExtended());
  const std::uint32_t vectors = reader.GetUint32();
  for (std::uint32_t i = 0; i < vectors; ++i) {
    const std::uint32_t size = reader.GetUint32();
    std::vector<double> residuals;
    for (std::uint32_t j = 0; j < size; ++j) {
      // EncodeReply widened a double to send it, so narrowing it back gives the same value.
      residuals.push_back(static_cast<double>(reader.GetExtended()));
    }
    reply.Residuals.push_back(std::move(residuals));
  }
  reply.Report.Node = reader.GetText();
  reply.Report.ProgramVersion = reader.GetText();
  reply.Report.KernelAppVersion = reader.GetText();
  reply.Report.KernelDescription = reader.GetText();
  return reply;
}

std::uint32_t NextSequence() {
  // Atomic, so threads calling at the same time get different numbers. fetch_add returns the value
  // before the addition: the first call gives 1, the second 2. The 0 that fresh requests and
  // replies hold is not given out until the counter wraps after 4294967295.
  static std::atomic<std::uint32_t> next{1};
  return next.fetch_add(1);
}
