/*
 * Gives MemoryBlob the engine's callback structure: GetSegment hands out the contents in segments
 * of segmentSize_ bytes, splitting a segment into fragments when the caller's buffer is smaller,
 * and PutSegment appends bytes and updates the total length. The fault flags alter GetSegment and
 * PutSegment before or after the normal path.
 */
#include "MemoryBlob.h"

#include <algorithm>
#include <cstring>

namespace tandor::udf_test {

MemoryBlob::MemoryBlob(std::string contents, std::size_t segmentSize)
    : data_(std::move(contents)), segmentSize_(std::max<std::size_t>(1, segmentSize)) {
  callback_.blob_get_segment = &GetSegment;
  callback_.blob_put_segment = &PutSegment;
  callback_.blob_handle = this;
  callback_.blob_total_length = static_cast<ISC_LONG>(data_.size());
  callback_.blob_max_segment = static_cast<ISC_LONG>(segmentSize_);
  // Rounds up, e.g. 200 bytes in 80-byte segments gives 3; empty contents give 0.
  callback_.blob_number_segments =
      static_cast<ISC_LONG>((data_.size() + segmentSize_ - 1) / segmentSize_);
}

short MemoryBlob::GetSegment(void* handle, ISC_UCHAR* buffer, ISC_USHORT size, ISC_USHORT* length) {
  auto& self = *static_cast<MemoryBlob*>(handle);
  ++self.readCalls;
  if (self.failReads) throw SimulatedEngineError{1};
  if (self.neverEnds) {
    *length = 0;
    return blb_got_full_segment;
  }
  if (self.pos_ >= self.data_.size()) {
    *length = 0;
    return blb_got_eof;
  }
  // The bytes left in the current segment are capped by what remains of the data, so the last
  // segment may be short.
  const std::size_t segmentLeft =
      std::min(self.segmentSize_ - self.segmentPos_, self.data_.size() - self.pos_);
  const std::size_t n = std::min<std::size_t>(size, segmentLeft);
  std::memcpy(buffer, self.data_.data() + self.pos_, n);
  self.pos_ += n;
  self.segmentPos_ += n;
  *length = static_cast<ISC_USHORT>(self.overstateLength ? size + 7 : n);
  // For an 80-byte segment and a 50-byte buffer, the first call returns 50 bytes as a fragment and
  // the second the remaining 30 as a full segment, after which the segment position resets.
  if (n < segmentLeft) return blb_got_fragment;
  self.segmentPos_ = 0;
  return blb_got_full_segment;
}

void MemoryBlob::PutSegment(void* handle, const ISC_UCHAR* buffer, ISC_USHORT size) {
  auto& self = *static_cast<MemoryBlob*>(handle);
  if (self.failWrites) throw SimulatedEngineError{2};
  self.data_.append(reinterpret_cast<const char*>(buffer), size);
  self.callback_.blob_total_length = static_cast<ISC_LONG>(self.data_.size());
}

}  // namespace tandor::udf_test
