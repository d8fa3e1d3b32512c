#pragma once
// Writing a log record into a data package (type-1 and type-2 blocks) and
// reading a type-2 block on the receiving side.
//
// Type-2 parts after the head and key strings: with kRecLoggedValues the
// new and the old values of the type-2 fields (uint16 count, one encoded
// value each, in the relation's order of type-2 fields); with
// kRecSourceRow the source row (uint16 count, every field in FIELDID
// order); with kRecExternals the external files (uint16 count; per file a
// 17-byte head: field position uint16, flags uint16 (bit 0 the data
// follows), file time (9-byte stamp), size int32; the name with a 1-byte
// length; the data).
#include <cstdint>

class TStream;

namespace tandor {

class TTandor;
class TReplLogRecord;
class TReplLogRecord_Offline;
class TReplCachedRelationItem;
struct TReplOffRecordBuffer;
struct TPackageHeader;
struct TPkgRecordHeader;

// Appends record as a type-2 block, preceded by the type-1 block of its
// relation unless that was written already (PkgDefWritten; relationCount
// then grows). recordCount grows by one. REQUIRES: record.Relation set and
// record.FieldDefs built for it. A file whose data cannot be read is
// described without data and its error logged (level 3).
void WritePackageRecord(TTandor& engine, TReplLogRecord& record, TStream& stream,
                        int32_t& relationCount, int32_t& recordCount);

enum TValueBlockKind { vbSourceRow, vbLoggedValues };

// Reads one values part of a type-2 block into buffer, keeping the values
// of fields the relation maps; the package stream always moves past the
// whole part.
void ReadValueBlock(TStream& package, const TReplCachedRelationItem& relation,
                    TReplOffRecordBuffer& buffer, TValueBlockKind kind, bool utf8);

// Reads the external-file part of a type-2 block into record.Externals;
// file data stays in the package stream, which must outlive the record.
void ReadExternalFiles(TStream& package, TReplLogRecord_Offline& record, bool utf8);

// Reads the parts of a type-2 block whose head (ReadRecordHeader) was just
// read. With a relation that is mapped by a type-1 block of this package,
// record gets the change (relation, keys, buffers, files) and the result is
// true. Otherwise the parts are read past and the result is false.
bool ReadPackageRecord(TStream& package, const TPackageHeader& packageHeader,
                       const TPkgRecordHeader& header, TReplCachedRelationItem* relation,
                       TReplLogRecord_Offline& record);

}  // namespace tandor
