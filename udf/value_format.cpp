/*
 * Builds and parses the tagged BLOB records byte by byte in little-endian order, so the stored
 * layout does not depend on the host. Encoders fill the two tag bytes and then the value; decoders
 * first check exact length and tag through HasTag, then reassemble the value. FormatKeyDouble
 * turns a double into its key text.
 */
#include "value_format.h"

#include <bit>
#include <charconv>
#include <cmath>

namespace tandor::udf {
namespace {

void PutLE32(std::byte* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::byte>((v >> (8 * i)) & 0xFFu);
}

void PutLE64(std::byte* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::byte>((v >> (8 * i)) & 0xFFu);
}

std::uint32_t GetLE32(const std::byte* in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::to_integer<std::uint32_t>(in[i]) << (8 * i);
  return v;
}

std::uint64_t GetLE64(const std::byte* in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::to_integer<std::uint64_t>(in[i]) << (8 * i);
  return v;
}

// The size check comes first, so data[0] and data[1] are never read from content shorter than a
// record.
bool HasTag(std::span<const std::byte> data, std::size_t size, char tag) {
  return data.size() == size && data[0] == kTagLead && data[1] == static_cast<std::byte>(tag);
}

}  // namespace

std::array<std::byte, kIntegerRecordSize> EncodeInteger(std::int32_t value) {
  std::array<std::byte, kIntegerRecordSize> r{kTagLead, static_cast<std::byte>(kIntegerTag)};
  // The cast keeps the two's-complement bits, e.g. -1 is stored as FF FF FF FF.
  PutLE32(r.data() + 2, static_cast<std::uint32_t>(value));
  return r;
}

std::array<std::byte, kDoubleRecordSize> EncodeDouble(double value) {
  std::array<std::byte, kDoubleRecordSize> r{kTagLead, static_cast<std::byte>(kDoubleTag)};
  PutLE64(r.data() + 2, std::bit_cast<std::uint64_t>(value));
  return r;
}

std::array<std::byte, kTimeStampRecordSize> EncodeTimeStamp(const ISC_TIMESTAMP& value) {
  std::array<std::byte, kTimeStampRecordSize> r{kTagLead, static_cast<std::byte>(kTimeStampTag)};
  PutLE32(r.data() + 2, static_cast<std::uint32_t>(value.timestamp_date));
  PutLE32(r.data() + 6, value.timestamp_time);
  return r;
}

std::optional<std::int32_t> DecodeInteger(std::span<const std::byte> data) {
  if (!HasTag(data, kIntegerRecordSize, kIntegerTag)) return std::nullopt;
  return static_cast<std::int32_t>(GetLE32(data.data() + 2));
}

std::optional<double> DecodeDouble(std::span<const std::byte> data) {
  if (!HasTag(data, kDoubleRecordSize, kDoubleTag)) return std::nullopt;
  return std::bit_cast<double>(GetLE64(data.data() + 2));
}

std::optional<ISC_TIMESTAMP> DecodeTimeStamp(std::span<const std::byte> data) {
  if (!HasTag(data, kTimeStampRecordSize, kTimeStampTag)) return std::nullopt;
  ISC_TIMESTAMP ts;
  ts.timestamp_date = static_cast<ISC_DATE>(GetLE32(data.data() + 2));
  ts.timestamp_time = GetLE32(data.data() + 6);
  // Rejects, e.g., time 864000000, which would be midnight of the next day.
  if (ts.timestamp_time >= kTimeUnitsPerDay) return std::nullopt;
  return ts;
}

std::string FormatKeyDouble(double value) {
  // NaN of any sign and payload gives the one text "NaN".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";
  char buf[32];
  // to_chars without a format gives the shortest round-trip form, e.g. 0.1+0.2 gives
  // 0.30000000000000004; 32 bytes hold the longest such text.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace tandor::udf
