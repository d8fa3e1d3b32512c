/*
 * Fills and resets the in-memory configuration cache held by TTandor. Lookups walk the schema,
 * group and relation lists by id and add a missing item on the way, so a chain like
 * CachedGroup(CachedSchema(id), ...) yields an item without a prior insert. FindCachedRelation is
 * the only method here that reads the configuration database, loading a relation and its fields
 * the first time it is asked for. ResetCache either drops the whole tree or keeps it and clears
 * only per-run counters and state.
 */
#include "configuration/CachedSchema.h"

#include <fmt/printf.h>

#include "core/Tandor.h"

namespace tandor {

// ------------------------------------------------------------ items

void TReplCachedRelationItem::ResetRunState() {
  // Clears only what a run builds. Names, target, options and Fields stay, so the next run does
  // not reload them.
  PkgRelationName.clear();
  PkgDefWritten = false;
  ProcCallText.clear();
  PkgFieldMap.clear();
  PkgKeyOrder1.clear();
  PkgKeyOrder2.clear();
  KeyFromPkg1.clear();
  KeyFromPkg2.clear();
}

TReplDatabaseSlot::TReplDatabaseSlot() = default;
TReplDatabaseSlot::~TReplDatabaseSlot() = default;

void TReplDatabaseSlot::Reset() {
  // Target is a pointer owned by the run, so it is cleared, not deleted. DBId and ConfigDBId are
  // kept.
  Target = nullptr;
  State = 0;
  UpdTotal = InsTotal = DelTotal = 0;
  UpdDone = InsDone = DelDone = 0;
  Applied = 0;
}

// ------------------------------------------------------------ engine

void TTandor::FreeCachedSchemas(TSortedClassList* list) { delete list; }

TSortedClassList& TTandor::CachedSchemas() {
  // Created on first use, so callers always get a list.
  if (!cachedSchemas_) cachedSchemas_.reset(new TSortedClassList);
  return *cachedSchemas_;
}

TReplCachedSchemaItem* TTandor::CachedSchema(int32_t schemaId) {
  TSortedClassList& list = CachedSchemas();
  // Find-or-add: an unknown id gets an empty schema item inserted in id order.
  if (auto* s = list.Find<TReplCachedSchemaItem>(schemaId)) return s;
  return static_cast<TReplCachedSchemaItem*>(
      list.AddSorted(std::make_unique<TReplCachedSchemaItem>(schemaId)));
}

TReplCachedGroupItem* TTandor::CachedGroup(TReplCachedSchemaItem* schema, int32_t groupId) {
  if (auto* g = schema->Groups.Find<TReplCachedGroupItem>(groupId)) return g;
  return static_cast<TReplCachedGroupItem*>(
      schema->Groups.AddSorted(std::make_unique<TReplCachedGroupItem>(groupId)));
}

bool TTandor::FindCachedRelation(int32_t schemaId, int32_t groupId,
                                 TReplCachedRelationItem*& relation, bool load,
                                 int32_t relationId) {
  TReplCachedGroupItem* group = CachedGroup(CachedSchema(schemaId), groupId);
  relation = group->Relations.Find<TReplCachedRelationItem>(relationId);
  // A cached relation is returned without reloading, whatever load says. The result tells whether
  // it has any fields.
  if (relation) return relation->Fields.Count() > 0;

  auto item = std::make_unique<TReplCachedRelationItem>(relationId);
  // With load false an empty item is still cached, so a later call with load true finds it and
  // returns false without querying.
  if (load) {
    TIBTransaction& tr = ConfigTransaction();
    // Starts a transaction only when none is running and ends only the one it started, so a
    // caller's transaction stays open.
    const bool started = !tr.InTransaction();
    if (started) StartTrans(tr);
    try {
      TIBSQL q(ConfigDatabase(), &tr);
      q.SetSQL(
          "SELECT R.RELATIONNAME,R.TARGETNAME AS TARGETTNAME,R.TARGETTYPE,F.FIELDID,F.FIELDNAME,"
          "F.TARGETNAME,F.FIELDTYPE,F.TARGETNAME AS TARGETFNAME,F.OPTIONS,R.OPTIONS AS RELOPTIONS "
          "FROM " +
          ConfigTable("RELATIONS") + " R INNER JOIN " + ConfigTable("FIELDS") +
          " F ON R.SCHEMAID=F.SCHEMAID AND R.GROUPID=F.GROUPID AND R.RELATIONID=F.RELATIONID\r\n" +
          fmt::sprintf(
              "WHERE R.SCHEMAID=%d AND R.RELATIONID=%d AND R.GROUPID=%d ORDER BY F.FIELDID",
              schemaId, relationId, groupId));
      RunQuery(q);
      bool first = true;
      while (!q.Eof()) {
        // The relation columns repeat on every joined row, so they are read from the first row
        // only. The inner join gives no rows for a relation without fields, which then keeps its
        // default names.
        if (first) {
          item->RelationName = q.FieldByName("RELATIONNAME").AsString();
          item->TargetName = q.FieldByName("TARGETTNAME").AsString();
          const std::string type = q.FieldByName("TARGETTYPE").AsString();
          // An empty TARGETTYPE becomes ' ', the same as the member's default.
          item->TargetType = type.empty() ? ' ' : type[0];
          item->Options = q.FieldByName("RELOPTIONS").AsInteger();
          first = false;
        }
        auto field = std::make_unique<TReplCachedFieldItem>(q.FieldByName("FIELDID").AsInteger());
        field->FieldName = q.FieldByName("FIELDNAME").AsString();
        field->FieldType = static_cast<uint8_t>(q.FieldByName("FIELDTYPE").AsInteger());
        field->TargetName = q.FieldByName("TARGETFNAME").AsString();
        field->Options = q.FieldByName("OPTIONS").AsInteger();
        item->Fields.AddSorted(std::move(field));
        NextQuery(q);
      }
      CloseQuery(q, false);
      if (started) RollbackTrans(tr, false, false);
    } catch (...) {
      if (started) RollbackTrans(tr, false, true);
      throw;
    }
  }
  // Added even when no rows were read, so a relation missing from the configuration is remembered
  // as fieldless.
  relation = static_cast<TReplCachedRelationItem*>(group->Relations.AddSorted(std::move(item)));
  return relation->Fields.Count() > 0;
}

void TTandor::ResetCache(bool keepItems) {
  // Drops the whole tree, and the next lookup rebuilds it from the configuration.
  if (!keepItems) {
    if (cachedSchemas_) cachedSchemas_->Clear();
    return;
  }
  // Keeps ids, names, fields, SlotsLoaded and slot database ids. Resets Used, the schema counters,
  // each slot's writer and counters, and each relation's run state.
  TSortedClassList& schemas = CachedSchemas();
  for (int s = 0; s < schemas.Count(); ++s) {
    auto* schema = schemas.At<TReplCachedSchemaItem>(s);
    schema->Used = false;
    schema->ManInserted = schema->ManUpdated = schema->LogDeleted = schema->LogUpdated = 0;
    for (int g = 0; g < schema->Groups.Count(); ++g) {
      auto* group = schema->Groups.At<TReplCachedGroupItem>(g);
      for (auto& slot : group->Databases) slot.Reset();
      for (int r = 0; r < group->Relations.Count(); ++r)
        group->Relations.At<TReplCachedRelationItem>(r)->ResetRunState();
    }
  }
}

}  // namespace tandor
