#pragma once
// Fixed blocks of offline packages. Each block starts with its type byte;
// writers write it, readers expect the caller to have read it already (the
// caller dispatches on it).
//
// Data package ('S'): per log record a type-1 block before the first
// type-2 block of its relation, then the type-2 block; then type-4 blocks;
// then type-6 blocks. Acknowledgement package ('T'): one type-3 block with
// its record entries, then type-5 blocks, then type-6 blocks.
#include <cstdint>
#include <string>
#include <vector>

#include "Variant.h"

class TStream;

namespace tandor {

enum TPackageBlockType : uint8_t {
  pbRelation = 1,   // relation definition
  pbRecord = 2,     // change record
  pbAck = 3,        // acknowledgement of a data package
  pbSecondAck = 4,  // second acknowledgement
  pbAckStatus = 5,  // acknowledgement status
  pbReack = 6,      // reacknowledgement of a package received twice
};

inline constexpr size_t kPkgNameSize = 30;

// Type 1: RELATIONID, the source relation name (30 bytes, blank-padded),
// the field count (uint16), then per field its type and name (31 bytes).
struct TPkgFieldEntry {
  uint8_t FieldType = 3;
  std::string Name;  // without the padding
};
struct TPkgRelationBlock {
  int32_t RelationId = 0;
  std::string Name;
  std::vector<TPkgFieldEntry> Fields;
};
void WriteRelationBlock(TStream& stream, const TPkgRelationBlock& block);
TPkgRelationBlock ReadRelationBlock(TStream& stream);

// Type 2 head (21 bytes) and the three key strings that follow it.
enum : uint8_t {
  kRecSourceRow = 1,     // the source-row part follows
  kRecLoggedValues = 2,  // the new- and old-values parts follow
  kRecUtf8 = 4,          // strings are UTF-8
  kRecExternals = 8,     // external files follow
};
struct TPkgRecordHeader {
  int32_t RelationId = 0;
  int32_t SeqId = 0;
  char ReplType = ' ';
  char Separator = ' ';
  TDateTime Stamp;
  uint8_t Flags = 0;
  std::string OldKey, NewKey, ForeignKey;  // joined by Separator
  bool Utf8() const { return Flags & kRecUtf8; }
};
void WriteRecordHeader(TStream& stream, const TPkgRecordHeader& header);
TPkgRecordHeader ReadRecordHeader(TStream& stream);

// Type 3: the acknowledged data package, its receive and process stamps and
// the number of record entries that follow.
struct TPkgAckBlock {
  int32_t TransferId = 0;
  TDateTime StampRec, StampProc;
  int32_t Count = 0;
};
enum : uint8_t {
  kAckFailed = 1,    // not applied because of a conflict or error
  kAckMessage = 2,   // a message follows
  kAckConflict = 4,  // a conflict report follows
};
struct TPkgAckEntry {
  uint8_t Flags = 0;
  int32_t SeqId = 0;
  std::string Message;   // with kAckMessage
  std::string Conflict;  // with kAckConflict: the conflict report's bytes
};
// Returns the block's position, for SetAckCount.
int64_t WriteAckBlock(TStream& stream, const TPkgAckBlock& block);
TPkgAckBlock ReadAckBlock(TStream& stream);
// Rewrites the entry count of the type-3 block at blockPosition.
void SetAckCount(TStream& stream, int64_t blockPosition, int32_t count);
// Flags bits 1 and 2 follow from Message and Conflict being non-empty.
void WriteAckEntry(TStream& stream, const TPkgAckEntry& entry);
TPkgAckEntry ReadAckEntry(TStream& stream);
// Size of the conflict report at the stream position; the position is kept.
int64_t ConflictReportSize(TStream& stream);

// Type 4: a data package of this sender, the acknowledgement package that
// acknowledged it and their stamps.
struct TPkgSecondAckBlock {
  int32_t TransferId = 0;
  int32_t TransferIdAck = 0;
  TDateTime StampSent, StampRec, StampProc;
};
void WriteSecondAckBlock(TStream& stream, const TPkgSecondAckBlock& block);
TPkgSecondAckBlock ReadSecondAckBlock(TStream& stream);

// Type 5: an acknowledgement package of this sender and its send stamp.
struct TPkgAckStatusBlock {
  int32_t TransferId = 0;
  TDateTime StampSent;
};
void WriteAckStatusBlock(TStream& stream, const TPkgAckStatusBlock& block);
TPkgAckStatusBlock ReadAckStatusBlock(TStream& stream);

// Type 6: a package of the other side that arrived more than once.
struct TPkgReackBlock {
  int32_t TransferId = 0;
  int32_t TransferIdAck = 0;
  TDateTime StampRec, StampProc;
};
void WriteReackBlock(TStream& stream, const TPkgReackBlock& block);
TPkgReackBlock ReadReackBlock(TStream& stream);

}  // namespace tandor
