/*
 * Edits parsed SYNCACTIONS data through the state of a designer window. Load fills data_ and
 * clears the selection. ListText, Controls and Apply read or write the action at Selected through
 * its Flags bits: 1 update, 2 insert or delete, 4 target loop and 8 differential or DB log. Text
 * formats everything back.
 */
#include "SyncActionsDesigner.h"

#include <fmt/format.h>

namespace tandor::manager {

namespace {

std::string Fit(std::string s, size_t width) {
  // Pads with spaces or cuts to exactly width characters, so the list columns line up.
  s.resize(width, ' ');
  return s;
}

bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

void TSyncActionsDesigner::Load(const std::string& text) {
  data_ = {};
  TTandor::ParseSyncActions(text, false, data_);
  Selected = -1;
}

std::string TSyncActionsDesigner::Text() const {
  std::string text;
  TTandor::FormatSyncActions(data_, text);
  return text;
}

std::string TSyncActionsDesigner::ListText(size_t index) const {
  const TSyncAction& a = data_.Actions.at(index);
  const int f = a.Flags;
  std::string out = fmt::format("${:X}: ", f);
  if (View == TSyncView::Database) {
    out += Fit(f & 4 ? "Loop target" : "Loop source", 13);
    std::string what;
    if (!Blank(a.SrcWhere) || !Blank(a.TgtWhere)) what += "WHERE ";
    if (f & 1) what += "UPDATE ";
    // Bit 2 reads as DELETE under the target loop and as INSERT under the source loop; with
    // neither bit 1 nor bit 2 set the action shows "?". Flags 3 give "$3: ", then "Loop source",
    // "UPDATE INSERT" and "Direct", each padded.
    if (f & 2)
      what += f & 4 ? "DELETE" : "INSERT";
    else if (!(f & 1))
      what += "?";
    out += Fit(what, 20);
    out += f & 8 ? "Differ.log" : "Direct";
  } else {
    out += Fit(f & 8 ? "to DB log" : "to database log", 20);
    out += Fit(Blank(a.SrcWhere) ? "" : "WHERE ", 7);
  }
  return out;
}

std::string TSyncActionsDesigner::ConditionsText() const {
  std::string out;
  for (const auto& c : data_.Conditions) {
    if (!out.empty()) out += "\n";
    out += c.Name + "=" + c.Value;
  }
  return out;
}

void TSyncActionsDesigner::SetConditionsText(const std::string& text) {
  TSyncActions parsed;
  // Parses the text like a full SYNCACTIONS text and keeps only its conditions, so the actions
  // stay untouched.
  TTandor::ParseSyncActions(text, false, parsed);
  data_.Conditions = parsed.Conditions;
}

TSyncControls TSyncActionsDesigner::Controls() const {
  TSyncControls c;
  if (Selected < 0 || Selected >= static_cast<int>(data_.Actions.size())) return c;
  const TSyncAction& a = data_.Actions[Selected];
  c.LoopTarget = a.Flags & 4;
  c.DiffLog = c.ToDBLog = a.Flags & 8;
  c.Update = a.Flags & 1;
  // Insert and Delete both mirror bit 2; Apply reads back only the one that matches LoopTarget.
  c.Insert = c.Delete = a.Flags & 2;
  c.SrcWhere = c.SqlWhere = a.SrcWhere;
  c.TgtWhere = a.TgtWhere;
  return c;
}

void TSyncActionsDesigner::Apply(const TSyncControls& c) {
  if (Selected < 0 || Selected >= static_cast<int>(data_.Actions.size())) return;
  TSyncAction& a = data_.Actions[Selected];
  if (View == TSyncView::SqlLog) {
    // The SQL-log view always keeps bit 1 and sets nothing besides bit 8, giving 9 or 1; TgtWhere
    // is left as it was.
    a.Flags = c.ToDBLog ? 9 : 1;
    a.SrcWhere = c.SqlWhere;
    return;
  }
  const bool adds = c.LoopTarget ? c.Delete : c.Insert;
  a.Flags = (c.LoopTarget ? 4 : 0) | (c.Update ? 1 : 0) | (adds ? 2 : 0) | (c.DiffLog ? 8 : 0);
  a.SrcWhere = c.SrcWhere;
  a.TgtWhere = c.TgtWhere;
}

void TSyncActionsDesigner::Add() {
  auto& list = data_.Actions;
  if (Selected >= 0 && Selected < static_cast<int>(list.size())) {
    list.insert(list.begin() + Selected + 1, list[Selected]);
    ++Selected;
  } else {
    list.push_back({});
    Selected = -1;
  }
}

void TSyncActionsDesigner::Delete() {
  auto& list = data_.Actions;
  if (Selected < 0 || Selected >= static_cast<int>(list.size())) return;
  list.erase(list.begin() + Selected);
  if (Selected >= static_cast<int>(list.size())) Selected = static_cast<int>(list.size()) - 1;
}

}  // namespace tandor::manager
