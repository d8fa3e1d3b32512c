// Entry points that read or write BLOBs.
#include <algorithm>
#include <array>
#include <cstring>

#include "blob_stream.h"
#include "entry_guard.h"
#include "memo_lines.h"
#include "result_memory.h"
#include "string_limits.h"
#include "tandor_udf.h"
#include "value_format.h"

using namespace tandor::udf;

namespace {

constexpr std::size_t kChunk = 32768;

// Longest content a typed value record can have; reading stops after it.
constexpr std::size_t kMaxRecord =
    std::max({kIntegerRecordSize, kDoubleRecordSize, kTimeStampRecordSize}) + 1;

template <typename Record>
BLOBCALLBACK StoreRecord(BLOBCALLBACK blob, const Record& record) {
  BlobWriter(blob).Write(std::span<const std::byte>(record));
  return blob;
}

// A result BLOB without handle is what the engine reads as SQL NULL.
BLOBCALLBACK SetNull(BLOBCALLBACK blob) {
  if (blob) blob->blob_handle = nullptr;
  return blob;
}

std::vector<std::byte> ReadRecord(BLOBCALLBACK blob) {
  return BlobReader(blob).ReadAll(kMaxRecord);
}

bool SameContents(BlobReader& a, BlobReader& b) {
  if (a.TotalLength() != b.TotalLength()) return false;
  std::vector<std::byte> bufA(kChunk), bufB(kChunk);
  for (;;) {
    const std::size_t na = a.Read(bufA);
    const std::size_t nb = b.Read(bufB);
    if (na != nb) return false;
    if (na == 0) return true;
    if (std::memcmp(bufA.data(), bufB.data(), na) != 0) return false;
  }
}

}  // namespace

ISC_LONG Cmp_Blobs(BLOBCALLBACK a, BLOBCALLBACK b) {
  // On an internal failure the BLOBs count as different, so that a capture
  // trigger logs the old value rather than losing it.
  return Guarded<ISC_LONG>("Cmp_Blobs", 0, [&]() -> ISC_LONG {
    BlobReader ra(a), rb(b);
    if (ra.IsNull() || rb.IsNull()) return ra.IsNull() && rb.IsNull() ? 1 : 0;
    return SameContents(ra, rb) ? 1 : 0;
  });
}

// The engine passes a NULL argument as a null pointer only where a
// declaration asks for it; the result is then NULL too.
BLOBCALLBACK Integer_To_Blob(const ISC_LONG* value, BLOBCALLBACK blob) {
  if (!value) return SetNull(blob);
  return Guarded("Integer_To_Blob", blob, [&] { return StoreRecord(blob, EncodeInteger(*value)); });
}

BLOBCALLBACK Double_To_Blob(const double* value, BLOBCALLBACK blob) {
  if (!value) return SetNull(blob);
  return Guarded("Double_To_Blob", blob, [&] { return StoreRecord(blob, EncodeDouble(*value)); });
}

BLOBCALLBACK TimeStamp_To_Blob(const ISC_TIMESTAMP* value, BLOBCALLBACK blob) {
  if (!value) return SetNull(blob);
  return Guarded("TimeStamp_To_Blob", blob,
                 [&] { return StoreRecord(blob, EncodeTimeStamp(*value)); });
}

BLOBCALLBACK String_To_Blob(const char* value, BLOBCALLBACK blob) {
  if (!value) return SetNull(blob);
  return Guarded("String_To_Blob", blob, [&] {
    BlobWriter(blob).Write(std::string_view(value));
    return blob;
  });
}

ISC_LONG Blob_To_Integer(BLOBCALLBACK blob) {
  return Guarded<ISC_LONG>("Blob_To_Integer", 0,
                           [&] { return DecodeInteger(ReadRecord(blob)).value_or(0); });
}

double Blob_To_Double(BLOBCALLBACK blob) {
  return Guarded("Blob_To_Double", 0.0,
                 [&] { return DecodeDouble(ReadRecord(blob)).value_or(0.0); });
}

ISC_TIMESTAMP* Blob_To_TimeStamp(BLOBCALLBACK blob) {
  return Guarded<ISC_TIMESTAMP*>("Blob_To_TimeStamp", nullptr, [&]() -> ISC_TIMESTAMP* {
    const auto ts = DecodeTimeStamp(ReadRecord(blob));
    return ts ? NewResultTimeStamp(*ts) : nullptr;
  });
}

char* Blob_To_String(BLOBCALLBACK blob) {
  return Guarded<char*>("Blob_To_String", nullptr, [&]() -> char* {
    BlobReader reader(blob);
    if (reader.IsNull()) return nullptr;
    const auto data = reader.ReadAll(kStringReadLimit);
    // A C string ends at its first zero byte (and a typed value record
    // begins with one, so it reads as an empty string).
    const auto end = std::find(data.begin(), data.end(), std::byte{0});
    return NewResultString(
        std::string_view(reinterpret_cast<const char*>(data.data()), end - data.begin()));
  });
}

ISC_LONG Blob_Length(BLOBCALLBACK blob) {
  return Guarded<ISC_LONG>("Blob_Length", 0, [&] {
    return static_cast<ISC_LONG>(std::min<std::int64_t>(BlobReader(blob).TotalLength(), INT32_MAX));
  });
}

BLOBCALLBACK Concat_Blobs(BLOBCALLBACK a, BLOBCALLBACK b, BLOBCALLBACK result) {
  return Guarded("Concat_Blobs", result, [&] {
    BlobReader ra(a), rb(b);
    // A NULL argument counts as empty, so appending to or from a missing
    // text keeps the other; only two NULLs give NULL.
    if (ra.IsNull() && rb.IsNull()) return SetNull(result);
    BlobWriter out(result);
    CopyBlob(ra, out);
    CopyBlob(rb, out);
    return result;
  });
}

ISC_LONG Memo_Line_Count(BLOBCALLBACK blob) {
  return Guarded<ISC_LONG>("Memo_Line_Count", 0, [&] {
    BlobReader reader(blob);
    MemoLines lines;
    std::vector<std::byte> buffer(kChunk);
    while (const std::size_t n = reader.Read(buffer)) lines.Feed(std::span(buffer).first(n));
    return static_cast<ISC_LONG>(std::min<std::int64_t>(lines.Count(), INT32_MAX));
  });
}

char* Memo_Get_Line(BLOBCALLBACK blob, const ISC_LONG* line) {
  return Guarded<char*>("Memo_Get_Line", nullptr, [&]() -> char* {
    const ISC_LONG number = line ? *line : 0;
    if (number < 1) return NewResultString({});
    BlobReader reader(blob);
    MemoLines lines(number - 1, kStringReadLimit);
    std::vector<std::byte> buffer(kChunk);
    while (!lines.WantedDone()) {
      const std::size_t n = reader.Read(buffer);
      if (n == 0) break;
      lines.Feed(std::span(buffer).first(n));
    }
    const std::string& text = lines.WantedText();
    return NewResultString(std::string_view(text.data(), strnlen(text.data(), text.size())));
  });
}
