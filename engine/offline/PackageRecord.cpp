/*
 * Writes and reads the records of an offline package. WritePackageRecord puts a relation
 * definition block ahead of a relation's first record, then the record header, then the optional
 * blocks the header's flags announce, always in one order: logged values (new, then old), the
 * source row, external files. ReadPackageRecord walks the same order: for a relation with no
 * package mapping it skips every announced block so the stream stays aligned on the next record;
 * otherwise it splits the keys through the relation's package maps and copies the carried values
 * into per-record buffers. External files are not copied out of the package: each keeps a pointer
 * into the package stream and an offset.
 */
#include "offline/PackageRecord.h"

#include <fmt/printf.h>

#include "apply/ReplLogRecord.h"
#include "configuration/CachedSchema.h"
#include "core/Tandor.h"
#include "encoding/Magic.h"
#include "encoding/PackageBlocks.h"
#include "encoding/PackageIO.h"
#include "encoding/PackageValue.h"
#include "offline/PackageMap.h"
#include "offline/ReplLogRecordOffline.h"

namespace tandor {

namespace {

// Example: {"1","A"} with ';' gives "1;A"; no values gives an empty string.
std::string JoinKey(const std::vector<std::string>& values, char separator) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += separator;
    out += values[i];
  }
  return out;
}

// The whole file data, or an exception naming the file.
std::string ReadExternalData(const TReplLogExternal& ext) {
  // The size is checked before it becomes a string length.
  if (ext.Size < 0 || ext.Size > INT32_MAX)
    throw std::runtime_error(
        fmt::sprintf("External file \"%s\" of %d bytes is too large", ext.Name, ext.Size));
  std::string data(static_cast<size_t>(ext.Size), '\0');
  ext.Stream->SetPosition(ext.Offset);
  size_t done = 0;
  // Read may return fewer bytes than asked, so it loops; a return of zero means the stream ended
  // before the stated size.
  while (done < data.size()) {
    const size_t n = ext.Stream->Read(data.data() + done, data.size() - done);
    if (n == 0)
      throw std::runtime_error(
          fmt::sprintf("External file \"%s\" ends after %d of %d bytes", ext.Name, done, ext.Size));
    done += n;
  }
  return data;
}

void WriteExternals(TTandor& engine, const TReplLogRecord& record, TStream& stream) {
  // The count is written as 16 bits.
  WriteLE<uint16_t>(stream, static_cast<uint16_t>(record.Externals.size()));
  for (const TReplLogExternal& ext : record.Externals) {
    // The data is read before the head is written, so a file that fails
    // half-way leaves nothing behind in the package.
    std::string data;
    // An entry with no stream is written with its head and name only, with the data flag cleared.
    bool hasData = ext.Stream != nullptr;
    if (hasData) {
      try {
        data = ReadExternalData(ext);
      } catch (const std::exception& e) {
        engine.LogError(e.what());
        hasData = false;
      }
    }
    // The head is 17 bytes: field index (2), flags (2), stamp (9), size (4); the readers take the
    // size from byte 13.
    std::string head;
    AppendLE<uint16_t>(head, static_cast<uint16_t>(ext.FieldIndex));
    AppendLE<uint16_t>(head, hasData ? 1 : 0);
    head += EncodeStamp(ext.Stamp);
    AppendLE<int32_t>(head, static_cast<int32_t>(ext.Size));
    stream.Write(head);
    WriteString(stream, ext.Name, true, true, 1);
    if (hasData) stream.Write(data);
  }
}

// A value block is a 16-bit count followed by that many values, each skipped by the size ValueSize
// reads for it.
void SkipValueBlock(TStream& package, bool utf8) {
  const uint16_t n = ReadLE<uint16_t>(package);
  for (uint16_t j = 0; j < n; ++j) SkipPackageBytes(package, ValueSize(package, utf8));
}

void SkipExternalFiles(TStream& package, bool utf8) {
  const uint16_t n = ReadLE<uint16_t>(package);
  for (uint16_t i = 0; i < n; ++i) {
    char head[17];
    ReadPackageBytes(package, head, 17);
    ReadString(package, 1, utf8, true);
    // Data follows the name only when bit 0 of the flags is set.
    if (FromLE<uint16_t>(head + 2) & 1) SkipPackageBytes(package, FromLE<int32_t>(head + 13));
  }
}

}  // namespace

void WritePackageRecord(TTandor& engine, TReplLogRecord& record, TStream& stream,
                        int32_t& relationCount, int32_t& recordCount) {
  TReplCachedRelationItem& relation = *record.Relation;
  const TReplFieldDefs& defs = record.FieldDefs;
  // The definition is written once per relation item, ahead of its first record, and counted in
  // relationCount.
  if (!relation.PkgDefWritten) {
    TPkgRelationBlock block;
    block.RelationId = relation.Id;
    block.Name = relation.RelationName;
    for (int i = 0; i < relation.Fields.Count(); ++i)
      block.Fields.push_back({relation.FieldAt(i)->FieldType, relation.FieldAt(i)->FieldName});
    WriteRelationBlock(stream, block);
    relation.PkgDefWritten = true;
    ++relationCount;
  }

  TPkgRecordHeader h;
  h.RelationId = record.RelationId;
  h.SeqId = record.SeqId;
  h.ReplType = record.ReplType;
  h.Separator = record.Separator;
  h.Stamp = record.Stamp;
  // Every record is marked UTF-8; the other flags announce which blocks follow the header.
  h.Flags = kRecUtf8;
  if (!record.NoSourceRecord()) h.Flags |= kRecSourceRow;
  if (!record.NoLoggedFields()) h.Flags |= kRecLoggedValues;
  if (!record.Externals.empty()) h.Flags |= kRecExternals;
  h.OldKey = JoinKey(record.OldKey, record.Separator);
  h.NewKey = JoinKey(record.NewKey, record.Separator);
  WriteRecordHeader(stream, h);

  // The new block and then the old block, each a count and one value per type-2 field; a missing
  // value is written as an absent integer so positions stay aligned.
  if (h.Flags & kRecLoggedValues) {
    const auto& foreign = defs.Typed(2);
    for (const char mode : {'N', 'O'}) {
      WriteLE<uint16_t>(stream, static_cast<uint16_t>(foreign.size()));
      for (const TReplFieldItem& f : foreign) {
        TReplLogField* value =
            mode == 'N' ? record.NewValue(f.Index) : record.GetLogField('O', f.Index);
        if (value)
          WriteValue(stream, value);
        else
          WriteAbsentValue(stream, fdInteger);
      }
    }
  }
  // All fields in defs.Order, in that order, so a reader can take position j as package field j.
  if (h.Flags & kRecSourceRow) {
    WriteLE<uint16_t>(stream, static_cast<uint16_t>(defs.Order.size()));
    for (size_t i = 0; i < defs.Order.size(); ++i)
      WriteValue(stream, &record.SourceField(static_cast<int>(i)));
  }
  if (h.Flags & kRecExternals) WriteExternals(engine, record, stream);
  ++recordCount;
}

// Copies into a fresh buffer only the values that map to a local field and records each one's
// offset by local index; the rest are skipped and their offsets stay -1. Logged values go through
// PkgKeyOrder2 and then PkgFieldMap. Example: PkgKeyOrder2[0]=3 and PkgFieldMap[3]=1 put the
// block's first value at offset 0 for local field 1.
void ReadValueBlock(TStream& package, const TReplCachedRelationItem& relation,
                    TReplOffRecordBuffer& buffer, TValueBlockKind kind, bool utf8) {
  buffer.Stream = std::make_unique<TMemoryStream>();
  buffer.Utf8 = utf8;
  buffer.Offsets.assign(static_cast<size_t>(relation.Fields.Count()), -1);
  const uint16_t n = ReadLE<uint16_t>(package);
  for (uint16_t j = 0; j < n; ++j) {
    const int64_t size = ValueSize(package, utf8);
    int64_t pkgPos = -1;
    // In a source row, value j is package field j.
    if (kind == vbSourceRow)
      pkgPos = j;
    else if (j < relation.PkgKeyOrder2.size() && relation.PkgKeyOrder2[j] != kPkgKeyTypeMismatch)
      pkgPos = relation.PkgKeyOrder2[j];
    int32_t local = -1;
    if (pkgPos >= 0 && static_cast<size_t>(pkgPos) < relation.PkgFieldMap.size())
      local = relation.PkgFieldMap[static_cast<size_t>(pkgPos)];
    if (local >= 0 && static_cast<size_t>(local) < buffer.Offsets.size()) {
      buffer.Offsets[static_cast<size_t>(local)] = buffer.Stream->Position();
      buffer.Stream->Write(ReadPackageBytes(package, static_cast<size_t>(size)));
    } else {
      SkipPackageBytes(package, size);
    }
  }
}

// Entries keep a pointer to the package stream and the data's offset rather than a copy, so the
// package stream must stay open while the record's externals are used.
void ReadExternalFiles(TStream& package, TReplLogRecord_Offline& record, bool utf8) {
  const TReplCachedRelationItem* relation = record.Relation;
  const uint16_t n = ReadLE<uint16_t>(package);
  for (uint16_t i = 0; i < n; ++i) {
    char head[17];
    ReadPackageBytes(package, head, 17);
    TReplLogExternal ext;
    const uint16_t pkgPos = FromLE<uint16_t>(head);
    // Without a relation, or for a position beyond the map, FieldIndex keeps its default.
    if (relation && pkgPos < relation->PkgFieldMap.size())
      ext.FieldIndex = relation->PkgFieldMap[pkgPos];
    const bool hasData = FromLE<uint16_t>(head + 2) & 1;
    ext.Stamp = DecodeStamp(head + 4);
    ext.Size = FromLE<int32_t>(head + 13);
    // A negative size is refused as a bad package.
    if (ext.Size < 0) BadPackage();
    ext.Name = ReadString(package, 1, utf8, true);
    ext.Offset = package.Position();
    if (hasData) {
      ext.Stream = &package;
      SkipPackageBytes(package, ext.Size);
    }
    record.Externals.push_back(std::move(ext));
  }
}

bool ReadPackageRecord(TStream& package, const TPackageHeader& packageHeader,
                       const TPkgRecordHeader& header, TReplCachedRelationItem* relation,
                       TReplLogRecord_Offline& record) {
  const bool utf8 = header.Utf8();
  // No mapped relation: every announced block is skipped in writer order so the next record header
  // is read at the right place, and the record is left untouched.
  if (!relation || relation->PkgRelationName.empty()) {
    if (header.Flags & kRecLoggedValues) {
      SkipValueBlock(package, utf8);
      SkipValueBlock(package, utf8);
    }
    if (header.Flags & kRecSourceRow) SkipValueBlock(package, utf8);
    if (header.Flags & kRecExternals) SkipExternalFiles(package, utf8);
    return false;
  }
  // The record is cleared first so nothing from the previous record remains.
  record.Clear();
  record.Relation = relation;
  SplitPackageKey(*relation, header.OldKey, 1, record.OldKey, header.Separator);
  SplitPackageKey(*relation, header.NewKey, 1, record.NewKey, header.Separator);
  SplitPackageKey(*relation, header.ForeignKey, 2, record.ForeignKey, header.Separator);
  if (header.Flags & kRecLoggedValues) {
    ReadValueBlock(package, *relation, record.NewBuffer, vbLoggedValues, utf8);
    ReadValueBlock(package, *relation, record.OldBuffer, vbLoggedValues, utf8);
  }
  if (header.Flags & kRecSourceRow)
    ReadValueBlock(package, *relation, record.SourceBuffer, vbSourceRow, utf8);
  if (header.Flags & kRecExternals) ReadExternalFiles(package, record, utf8);
  // The header's values are loaded last, after keys and buffers are in place.
  record.LoadFromPackage(packageHeader, header);
  return true;
}

}  // namespace tandor
