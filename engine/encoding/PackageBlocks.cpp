/*
 * Turns each offline-package block into bytes and back, with one writer and one reader per block
 * type. Writers emit the type byte themselves, while readers start after it, because the caller
 * has already read it to choose the reader. Acknowledgement blocks take two passes: WriteAckBlock
 * returns where its block starts, the caller writes the entries, and SetAckCount then patches the
 * count in place. A conflict report has no length prefix, so ReadAckEntry walks it with
 * ConflictReportSize before taking its bytes.
 */
#include "encoding/PackageBlocks.h"

#include "encoding/Magic.h"
#include "encoding/PackageIO.h"
#include "encoding/PackageValue.h"
#include "logging/Stream.h"
#include "text/Trim.h"

namespace tandor {

namespace {

// Cuts the name at 30 characters and blank-pads it to exactly 30 so every name field has a fixed
// width; "ORDERS" becomes "ORDERS" followed by 24 blanks.
std::string PaddedName(const std::string& name) {
  std::string out = name.substr(0, kPkgNameSize);
  out.resize(kPkgNameSize, ' ');
  return out;
}

// Strips the padding again, so a name that ended in blanks before writing comes back without them.
std::string ReadPaddedName(TStream& s) {
  return text::TrimRight(ReadPackageBytes(s, kPkgNameSize));
}

void WriteStamp(TStream& s, TDateTime value) { s.Write(EncodeStamp(value)); }

TDateTime ReadStamp(TStream& s) {
  char b[9];
  ReadPackageBytes(s, b, 9);
  return DecodeStamp(b);
}

}  // namespace

void WriteRelationBlock(TStream& stream, const TPkgRelationBlock& block) {
  // The whole block is built in memory and written with one call: type byte, 4-byte id, 30-byte
  // name, 2-byte field count, then 31 bytes per field.
  std::string out(1, static_cast<char>(pbRelation));
  AppendLE<int32_t>(out, block.RelationId);
  out += PaddedName(block.Name);
  AppendLE<uint16_t>(out, static_cast<uint16_t>(block.Fields.size()));
  for (const TPkgFieldEntry& f : block.Fields) {
    out += static_cast<char>(f.FieldType);
    out += PaddedName(f.Name);
  }
  stream.Write(out);
}

TPkgRelationBlock ReadRelationBlock(TStream& stream) {
  TPkgRelationBlock block;
  block.RelationId = ReadLE<int32_t>(stream);
  block.Name = ReadPaddedName(stream);
  const uint16_t n = ReadLE<uint16_t>(stream);
  block.Fields.resize(n);
  for (TPkgFieldEntry& f : block.Fields) {
    f.FieldType = ReadByte(stream);
    f.Name = ReadPaddedName(stream);
  }
  return block;
}

void WriteRecordHeader(TStream& stream, const TPkgRecordHeader& h) {
  // This is the fixed 21-byte head: type byte, two 4-byte ids, replication type, separator, the
  // 9-byte stamp and flags; the keys follow as separate writes.
  std::string out(1, static_cast<char>(pbRecord));
  AppendLE<int32_t>(out, h.RelationId);
  AppendLE<int32_t>(out, h.SeqId);
  out += h.ReplType;
  out += h.Separator;
  out += EncodeStamp(h.Stamp);
  out += static_cast<char>(h.Flags);
  stream.Write(out);
  // Keys use a 2-byte length, and with kRecUtf8 clear they travel as UTF-16 with the length
  // counting UTF-16 units. The reader applies the same flag because it reads Flags before the
  // keys.
  WriteString(stream, h.OldKey, h.Utf8(), true, 2);
  WriteString(stream, h.NewKey, h.Utf8(), true, 2);
  WriteString(stream, h.ForeignKey, h.Utf8(), true, 2);
}

TPkgRecordHeader ReadRecordHeader(TStream& stream) {
  TPkgRecordHeader h;
  h.RelationId = ReadLE<int32_t>(stream);
  h.SeqId = ReadLE<int32_t>(stream);
  h.ReplType = static_cast<char>(ReadByte(stream));
  h.Separator = static_cast<char>(ReadByte(stream));
  h.Stamp = ReadStamp(stream);
  h.Flags = ReadByte(stream);
  h.OldKey = ReadString(stream, 2, h.Utf8(), true);
  h.NewKey = ReadString(stream, 2, h.Utf8(), true);
  h.ForeignKey = ReadString(stream, 2, h.Utf8(), true);
  return h;
}

int64_t WriteAckBlock(TStream& stream, const TPkgAckBlock& block) {
  // The position is taken before the type byte, so blockPosition + 23 in SetAckCount lands on
  // Count.
  const int64_t position = stream.Position();
  WriteByte(stream, pbAck);
  WriteLE<int32_t>(stream, block.TransferId);
  WriteStamp(stream, block.StampRec);
  WriteStamp(stream, block.StampProc);
  WriteLE<int32_t>(stream, block.Count);
  return position;
}

TPkgAckBlock ReadAckBlock(TStream& stream) {
  TPkgAckBlock block;
  block.TransferId = ReadLE<int32_t>(stream);
  block.StampRec = ReadStamp(stream);
  block.StampProc = ReadStamp(stream);
  block.Count = ReadLE<int32_t>(stream);
  if (block.Count < 0) BadPackage();
  return block;
}

void SetAckCount(TStream& stream, int64_t blockPosition, int32_t count) {
  const int64_t saved = stream.Position();
  // The offset 23 is 1 type byte + 4 for TransferId + two 9-byte stamps. The saved position is
  // restored afterwards so later writes continue where they left off.
  stream.SetPosition(blockPosition + 23);
  WriteLE<int32_t>(stream, count);
  stream.SetPosition(saved);
}

void WriteAckEntry(TStream& stream, const TPkgAckEntry& entry) {
  // Only the failure bit comes from the caller; the message and conflict bits follow from the
  // strings, so a flag never announces a part that is not written.
  uint8_t flags = entry.Flags & kAckFailed;
  if (!entry.Message.empty()) flags |= kAckMessage;
  if (!entry.Conflict.empty()) flags |= kAckConflict;
  WriteByte(stream, flags);
  WriteLE<int32_t>(stream, entry.SeqId);
  if (flags & kAckMessage) WriteString(stream, entry.Message, true, true, 2);
  // The report is written raw with no length; its own structure lets ConflictReportSize find its
  // end on reading.
  if (flags & kAckConflict) stream.Write(entry.Conflict);
}

int64_t ConflictReportSize(TStream& stream) {
  const int64_t start = stream.Position();
  char head[16];
  ReadPackageBytes(stream, head, 16);
  // Bytes 14 and 15 of the fixed 16-byte head hold the number of entries.
  const uint16_t entries = FromLE<uint16_t>(head + 14);
  SkipPackageBytes(stream, ReadByte(stream));  // relation name
  for (uint16_t i = 0; i < entries; ++i) {
    // Each entry has a source and a target side, each a one-byte-length name followed by a package
    // value sized by ValueSize, with text lengths taken as UTF-8 bytes.
    for (int side = 0; side < 2; ++side) {  // source name and value, target name and value
      SkipPackageBytes(stream, ReadByte(stream));
      SkipPackageBytes(stream, ValueSize(stream, true));
    }
  }
  const int64_t size = stream.Position() - start;
  stream.SetPosition(start);
  return size;
}

TPkgAckEntry ReadAckEntry(TStream& stream) {
  TPkgAckEntry entry;
  entry.Flags = ReadByte(stream);
  entry.SeqId = ReadLE<int32_t>(stream);
  if (entry.Flags & kAckMessage) entry.Message = ReadString(stream, 2, true, true);
  if (entry.Flags & kAckConflict)
    entry.Conflict = ReadPackageBytes(stream, static_cast<size_t>(ConflictReportSize(stream)));
  return entry;
}

void WriteSecondAckBlock(TStream& stream, const TPkgSecondAckBlock& block) {
  WriteByte(stream, pbSecondAck);
  WriteLE<int32_t>(stream, block.TransferId);
  WriteLE<int32_t>(stream, block.TransferIdAck);
  WriteStamp(stream, block.StampSent);
  WriteStamp(stream, block.StampRec);
  WriteStamp(stream, block.StampProc);
}

TPkgSecondAckBlock ReadSecondAckBlock(TStream& stream) {
  TPkgSecondAckBlock block;
  block.TransferId = ReadLE<int32_t>(stream);
  block.TransferIdAck = ReadLE<int32_t>(stream);
  block.StampSent = ReadStamp(stream);
  block.StampRec = ReadStamp(stream);
  block.StampProc = ReadStamp(stream);
  return block;
}

void WriteAckStatusBlock(TStream& stream, const TPkgAckStatusBlock& block) {
  WriteByte(stream, pbAckStatus);
  WriteLE<int32_t>(stream, block.TransferId);
  WriteStamp(stream, block.StampSent);
}

TPkgAckStatusBlock ReadAckStatusBlock(TStream& stream) {
  TPkgAckStatusBlock block;
  block.TransferId = ReadLE<int32_t>(stream);
  block.StampSent = ReadStamp(stream);
  return block;
}

void WriteReackBlock(TStream& stream, const TPkgReackBlock& block) {
  WriteByte(stream, pbReack);
  WriteLE<int32_t>(stream, block.TransferId);
  WriteLE<int32_t>(stream, block.TransferIdAck);
  WriteStamp(stream, block.StampRec);
  WriteStamp(stream, block.StampProc);
}

TPkgReackBlock ReadReackBlock(TStream& stream) {
  TPkgReackBlock block;
  block.TransferId = ReadLE<int32_t>(stream);
  block.TransferIdAck = ReadLE<int32_t>(stream);
  block.StampRec = ReadStamp(stream);
  block.StampProc = ReadStamp(stream);
  return block;
}

}  // namespace tandor
