#pragma once
// Sort orders of the editor's grids. A sort string lists every column of a
// grid in sort position, each as its column index, marked with "*" when the
// column takes part in the ORDER BY: "*1,*0,2,3" orders by the second
// column, then by the first. TSortList is the state of the order-by dialog.
#include <string>
#include <vector>

namespace tandor::manager {

inline constexpr const char* kDefaultSortString = "*0";

struct TSortItem {
  int Column = 0;    // index in the caption list
  int Position = 0;  // place in the sort order, 0 = first
  bool Checked = false;
  std::string Caption;  // numbered: " 1. Id"
};

class TSortList {
 public:
  // One unchecked item per comma-separated caption, in caption order.
  void SetColumns(const std::string& captions);
  void SetSortString(const std::string& text);
  std::string GetSortString() const;

  // Items in position order.
  const std::vector<TSortItem>& Items() const { return items_; }
  void SetChecked(size_t position, bool checked);
  // Both do nothing at the list's edge; return whether anything moved.
  bool MoveUp(size_t position);
  bool MoveDown(size_t position);

 private:
  void Renumber();
  std::vector<TSortItem> items_;
};

// The ORDER BY list for a sort string over comma-separated column
// expressions: the checked, in-range columns in sort order; empty when none.
std::string OrderByList(const std::string& sortString, const std::string& expressions);

std::vector<std::string> SplitCommas(const std::string& text);

}  // namespace tandor::manager
