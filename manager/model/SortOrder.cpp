/*
 * Holds the items of the order-by dialog and converts them to and from sort strings. SetColumns
 * makes one item per caption and SetSortString reorders their Position values. Every change ends
 * in Renumber, which sorts items_ by Position and rewrites each caption's number prefix, so the
 * size_t position arguments of SetChecked, MoveUp and MoveDown index the items in sort order.
 * OrderByList works on a sort string alone, without a TSortList.
 */
#include "SortOrder.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tandor::manager {

namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The column index of a sort item, -1 when it is no number.
int ColumnOf(std::string item, bool& checked) {
  item = Trim(item);
  checked = !item.empty() && item[0] == '*';
  if (checked) item.erase(0, 1);
  int value = -1;
  const auto* end = item.data() + item.size();
  const auto [p, ec] = std::from_chars(item.data(), end, value);
  // Leftover characters, an empty item or a lone "*" give -1. from_chars also accepts a leading
  // minus, and callers drop such values with their own range check.
  if (ec != std::errc() || p != end || item.empty()) return -1;
  return value;
}

// Drops everything up to the first ". ", so " 1. Id" becomes "Id" and Renumber never stacks
// prefixes.
std::string StripNumber(const std::string& caption) {
  const auto dot = caption.find(". ");
  return dot == std::string::npos ? caption : caption.substr(dot + 2);
}

}  // namespace

// Always yields at least one piece: "" gives one empty string and "a,,b" gives three, with nothing
// trimmed.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    out.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

void TSortList::SetColumns(const std::string& captions) {
  items_.clear();
  int i = 0;
  for (const auto& c : SplitCommas(captions)) {
    items_.push_back({i, i, false, c});
    ++i;
  }
  Renumber();
}

void TSortList::SetSortString(const std::string& text) {
  int next = 0;
  const int count = static_cast<int>(items_.size());
  for (const auto& part : SplitCommas(text)) {
    bool checked = false;
    const int column = ColumnOf(part, checked);
    if (column < 0 || column >= count) continue;
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const TSortItem& s) { return s.Column == column; });
    // Moves the listed column's item from place e to place next and shifts the items between them
    // by one. With A,B,C at 0,1,2 and the text "2,*0", "2" shifts A and B up and puts C at 0; "*0"
    // finds A already at 1 and only checks it, giving C, *A, B. Unlisted columns keep their
    // Checked state.
    const int e = it->Position;
    if (e != next) {
      for (auto& other : items_) {
        if (e < next && other.Position > e && other.Position <= next) --other.Position;
        if (e > next && other.Position >= next && other.Position < e) ++other.Position;
      }
      it->Position = next;
    }
    it->Checked = checked;
    ++next;
  }
  Renumber();
}

std::string TSortList::GetSortString() const {
  std::string out;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out += ',';
    out += (items_[i].Checked ? "*" : "") + std::to_string(items_[i].Column);
  }
  return out;
}

void TSortList::SetChecked(size_t position, bool checked) { items_.at(position).Checked = checked; }

bool TSortList::MoveUp(size_t position) {
  if (position == 0 || position >= items_.size()) return false;
  // For neighbouring positions p and p+1 this swaps the two values, and Renumber's sort then
  // exchanges the items.
  --items_[position].Position;
  ++items_[position - 1].Position;
  Renumber();
  return true;
}

bool TSortList::MoveDown(size_t position) {
  if (position + 1 >= items_.size()) return false;
  ++items_[position].Position;
  --items_[position + 1].Position;
  Renumber();
  return true;
}

void TSortList::Renumber() {
  std::stable_sort(items_.begin(), items_.end(),
                   [](const TSortItem& a, const TSortItem& b) { return a.Position < b.Position; });
  for (auto& item : items_) {
    std::string number = fmt::format("{:02d}. ", item.Position + 1);
    // Position 0 formats as "01. " and shows as " 1. "; from position 9 on, "10. " keeps both
    // digits.
    if (number[0] == '0') number[0] = ' ';
    item.Caption = number + StripNumber(item.Caption);
  }
}

std::string OrderByList(const std::string& sortString, const std::string& expressions) {
  const auto columns = SplitCommas(expressions);
  std::string list;
  for (const auto& part : SplitCommas(sortString)) {
    const std::string item = Trim(part);
    if (item.empty() || item[0] != '*') continue;
    bool checked = false;
    const int column = ColumnOf(item, checked);
    if (column < 0 || column >= static_cast<int>(columns.size())) continue;
    if (!list.empty()) list += ',';
    list += columns[column];
  }
  return list;
}

}  // namespace tandor::manager
