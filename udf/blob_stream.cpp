#include "blob_stream.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tandor::udf {
namespace {

// Segment lengths are 16-bit in the callback interface.
constexpr std::size_t kMaxSegment = std::numeric_limits<ISC_USHORT>::max();
// A blob may hold empty segments; this many in a row means a callback that
// makes no progress, which ends the read instead of spinning forever.
constexpr int kMaxEmptySegmentsInRow = 1 << 16;

bool Readable(const blobcallback* b) {
  return b != nullptr && b->blob_handle != nullptr && b->blob_get_segment != nullptr;
}

bool Writable(const blobcallback* b) {
  return b != nullptr && b->blob_handle != nullptr && b->blob_put_segment != nullptr;
}

}  // namespace

BlobReader::BlobReader(const blobcallback* blob) : blob_(Readable(blob) ? blob : nullptr) {}

std::int64_t BlobReader::TotalLength() const {
  if (!blob_) return 0;
  return std::max<std::int64_t>(0, blob_->blob_total_length);
}

std::size_t BlobReader::ReadSegment(std::byte* out, std::size_t size) {
  const auto ask = static_cast<ISC_USHORT>(std::min(size, kMaxSegment));
  ISC_USHORT got = 0;
  const short status = CallEngine([&] {
    return blob_->blob_get_segment(blob_->blob_handle, reinterpret_cast<ISC_UCHAR*>(out), ask,
                                   &got);
  });
  if (status != blb_got_full_segment && status != blb_got_fragment) eof_ = true;
  return std::min<std::size_t>(got, ask);
}

std::size_t BlobReader::Read(std::span<std::byte> out) {
  std::size_t done = 0;
  int emptyInRow = 0;
  while (blob_ && !eof_ && done < out.size()) {
    const std::size_t n = ReadSegment(out.data() + done, out.size() - done);
    done += n;
    if (n > 0) {
      emptyInRow = 0;
    } else if (++emptyInRow >= kMaxEmptySegmentsInRow) {
      eof_ = true;
    }
  }
  return done;
}

std::vector<std::byte> BlobReader::ReadAll(std::size_t limit) {
  std::vector<std::byte> data;
  if (!blob_) return data;
  const auto hint = static_cast<std::size_t>(TotalLength());
  data.resize(std::min(limit, hint > 0 ? hint : std::size_t{4096}));
  std::size_t used = 0;
  for (;;) {
    used += Read(std::span(data).subspan(used));
    if (used < data.size() || used >= limit) break;
    // The reported length was short: grow and go on.
    data.resize(std::min(limit, data.size() * 2));
  }
  data.resize(used);
  return data;
}

BlobWriter::BlobWriter(blobcallback* blob) : blob_(Writable(blob) ? blob : nullptr) {}

void BlobWriter::Write(std::span<const std::byte> data) {
  if (!blob_) return;
  // Well below the 16-bit limit; the engine splits pages on its own.
  constexpr std::size_t kChunk = 32768;
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), kChunk);
    CallEngine([&] {
      blob_->blob_put_segment(blob_->blob_handle, reinterpret_cast<const ISC_UCHAR*>(data.data()),
                              static_cast<ISC_USHORT>(n));
    });
    data = data.subspan(n);
  }
}

void BlobWriter::Write(std::string_view text) { Write(std::as_bytes(std::span(text))); }

void CopyBlob(BlobReader& from, BlobWriter& to) {
  std::array<std::byte, 32768> buffer;
  while (const std::size_t n = from.Read(buffer)) to.Write(std::span(buffer).first(n));
}

}  // namespace tandor::udf
