/*
 * Gives a change read from an offline package lazy access to its values. Each
 * TReplLogField_Offline names a buffer and a field position, and every getter first calls Locate,
 * which seeks that buffer's memory stream to the stored offset, and then decodes the value found
 * there. Fields share their buffer's stream, so each read moves its position. Letter peeks at the
 * type byte and then steps back. The record answers GetLogField with a single reused field object.
 */
#include "offline/ReplLogRecordOffline.h"

#include "configuration/CachedSchema.h"
#include "encoding/Magic.h"
#include "encoding/PackageBlocks.h"
#include "encoding/PackageIO.h"
#include "encoding/PackageValue.h"

namespace tandor {

// Returns null when the buffer or its stream is missing, when Index is outside Offsets, or when
// the offset is -1 (no value).
TMemoryStream* TReplLogField_Offline::Locate() const {
  if (!Buffer || !Buffer->Stream || Index < 0 ||
      static_cast<size_t>(Index) >= Buffer->Offsets.size())
    return nullptr;
  const int64_t offset = Buffer->Offsets[static_cast<size_t>(Index)];
  if (offset < 0) return nullptr;
  Buffer->Stream->SetPosition(offset);
  return Buffer->Stream.get();
}

char TReplLogField_Offline::Letter() const {
  TMemoryStream* s = Locate();
  if (!s) return 0;
  const char letter = static_cast<char>(ReadByte(*s));
  // Steps back one byte so the stream is left at the value's head.
  s->SetPosition(s->Position() - 1);
  return letter;
}

uint8_t TReplLogField_Offline::DataType() const {
  TMemoryStream* s = Locate();
  if (!s) return 0;
  // The first head byte is the letter; the second is the data type.
  ReadByte(*s);
  return ReadByte(*s);
}

Variant TReplLogField_Offline::GetAsVariant() const {
  TMemoryStream* s = Locate();
  if (!s) return Variant();
  // Whether the value came as text ('C') is recorded before ReadValue reads past the head.
  const bool text = static_cast<char>(ReadByte(*s)) == 'C';
  s->SetPosition(s->Position() - 1);
  uint8_t dataType;
  Variant v = ReadValue(*s, Buffer->Utf8, dataType);
  // A time stamp too exact for the stamp form came as its text.
  TDateTime stamp;
  if (text && ReadStampText(v.AsString(), dataType, stamp)) return Variant(stamp);
  return v;
}

std::string TReplLogField_Offline::GetAsString() const {
  const Variant v = GetAsVariant();
  return v.IsEmpty() ? std::string() : v.AsString();
}

int64_t TReplLogField_Offline::AsInt64() const {
  TMemoryStream* s = Locate();
  if (!s) return 0;
  // A 'J' value is its letter, one data type byte, then eight little-endian bytes, read directly
  // without a Variant.
  if (static_cast<char>(ReadByte(*s)) == 'J') {
    ReadByte(*s);
    return ReadLE<int64_t>(*s);
  }
  // Other letters hold no eight payload bytes: convert their value.
  s->SetPosition(s->Position() - 1);
  const Variant v = ReadValue(*s, Buffer->Utf8);
  return v.IsEmpty() ? 0 : v.AsInt64();
}

double TReplLogField_Offline::AsFloat() const {
  const Variant v = GetAsVariant();
  return v.IsEmpty() ? 0 : v.AsDouble();
}

int32_t TReplLogField_Offline::AsInteger() const {
  const Variant v = GetAsVariant();
  return v.IsEmpty() ? 0 : v.AsInteger();
}

TDateTime TReplLogField_Offline::AsDateTime() const {
  const Variant v = GetAsVariant();
  return v.IsEmpty() ? TDateTime{} : v.AsDateTime();
}

bool TReplLogField_Offline::IsNull() const {
  const char letter = Letter();
  // A missing value (letter 0) and an 'N' value both count as null.
  return letter == 0 || letter == 'N';
}

// Mode 'N' selects the new values and any other mode the old ones. Returns null for a missing
// value or letter ' '. Because logValue_ is repointed on each call, a pointer from an earlier call
// reads the latest value.
TReplLogField* TReplLogRecord_Offline::GetLogField(char mode, int index) {
  const TReplOffRecordBuffer& buffer = mode == 'N' ? NewBuffer : OldBuffer;
  logValue_.Buffer = &buffer;
  logValue_.Index = index;
  const char letter = logValue_.Letter();
  if (letter == 0 || letter == ' ') return nullptr;
  return &logValue_;
}

void TReplLogRecord_Offline::LoadFromPackage(const TPackageHeader& package,
                                             const TPkgRecordHeader& record) {
  SeqId = record.SeqId;
  RelationId = record.RelationId;
  ReplType = record.ReplType;
  Separator = record.Separator;
  Stamp = record.Stamp;
  SchemaId = package.SchemaId;
  GroupId = package.GroupId;
  Values.clear();
  // Without a Relation, Values stays empty.
  const int count = Relation ? Relation->Fields.Count() : 0;
  Values.resize(static_cast<size_t>(count));
  // With no source part, every Values entry stays null.
  if (!SourceBuffer.Stream) return;
  for (int i = 0; i < count; ++i) {
    // Positions past the end of Offsets, or with offset -1, keep a null entry.
    if (static_cast<size_t>(i) < SourceBuffer.Offsets.size() &&
        SourceBuffer.Offsets[static_cast<size_t>(i)] >= 0)
      Values[static_cast<size_t>(i)] = std::make_unique<TReplLogField_Offline>(&SourceBuffer, i);
  }
}

void TReplLogRecord_Offline::Clear() {
  Values.clear();
  SourceBuffer.Clear();
  OldBuffer.Clear();
  NewBuffer.Clear();
  FreeExternals();
  OldKey.clear();
  NewKey.clear();
  ForeignKey.clear();
}

}  // namespace tandor
