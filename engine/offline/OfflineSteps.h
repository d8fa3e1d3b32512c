#pragma once
// The steps of offline replication for one member (see OfflineMember.h),
// as the two sides' runs take them. kind is the package kind the step
// handles: 'S' data packages of the source, 'T' acknowledgement packages of
// the target. What the steps leave undone is counted in the engine's run
// outcome.
#include <cstdint>
#include <vector>

#include "offline/OfflineMember.h"

class TStream;

namespace tandor {

// Sends the packages of kind not sent yet (with resend also the ones lost
// on the way). Errors are logged, not raised.
void SendPackages(TTandor& engine, const TOfflineMember& member, char kind, bool resend);
// Fetches the packages of kind from the transfer library, checks and saves
// them and records them in TRANSFER. Errors are logged, not raised.
void ReceivePackages(TTandor& engine, const TOfflineMember& member, char kind);
// Processes the received packages of kind that are not processed yet; a
// package that fails stays for the next run. A lost connection raises.
void ProcessReceived(TTandor& engine, const TOfflineMember& member, char kind, uint16_t options);

// Source side: packs the target's pending changes (marked pending in the
// log) and the due second acknowledgements and reacknowledgements into a
// package file and records it in TRANSFER. The file is written before the
// changes commit as pending, so a package is never recorded without it.
// Returns its TRANSFERID, or 0 when nothing was written.
int32_t SaveDataPackage(TTandor& engine, const TOfflineMember& member, bool skipWhenEmpty);
// The same into stream, with beforeCommit run in the package's transaction
// just before it commits. Everything commits at once, at the end.
int32_t PreparePackage(TTandor& engine, const TOfflineMember& member, bool skipWhenEmpty,
                       TStream& stream, const TOfflineCommitHook& beforeCommit);

// Target side: applies a data package and saves its acknowledgement
// package before the acknowledgement's TRANSFER row commits; the data
// package's own row is marked processed in the same commit. Returns the
// acknowledgement's TRANSFERID.
int32_t SaveAckPackage(TTandor& engine, const TOfflineMember& member, uint16_t options,
                       TDateTime recStamp, TStream& packageStream);

// Source side: releases the changes an acknowledgement package answers.
void ProcessAcknowledgement(TTandor& engine, const TOfflineMember& member, TStream& stream,
                            int32_t transferId, const TOfflineCommitHook& beforeCommit);

// Target side: tells the source, through a reacknowledgement block per
// package (received, not processed: no processing stamp), that the waiting
// data packages arrived, so that a resend can bring the missing one;
// missing (when not 0) is a package never received, asked for again by a
// block without stamps. Returns the receipt's TRANSFERID, 0 when every
// waiting package was reported before.
int32_t SaveReceiptPackage(TTandor& engine, const TOfflineMember& member,
                           const std::vector<int32_t>& waiting, int32_t missing);

}  // namespace tandor
