/*
 * Keeps owned items in a vector sorted by id, with a cursor (item and index) at the item found or
 * probed last, and the id missed last. FindById moves the cursor while it bisects. AddSorted
 * places a new item at the position that miss leaves, then nudges it into order. Delete removes an
 * item and lets Notify repair the cursor. Inserts and deletes clear the remembered miss.
 */
#include "core/SortedClassList.h"

#include <fmt/printf.h>

#include <algorithm>

#include "core/TandorError.h"

namespace tandor {

// The target lies at most the id difference away from the cursor. E.g. cursor at index 10 with id
// 50 and wanted id 47: the window is [7,10] and index 8 is probed next.
TSortedClassItem* TSortedClassList::FindById(int32_t id) {
  if (id < 0 || !cursor_) return nullptr;
  if (cursor_->Id == id) return cursor_;
  if (id == lastMissId_) return nullptr;
  lastMissId_ = id;
  const int count = Count();
  int lo = 0;
  int hi = count - 1;
  do {
    const int64_t c = cursor_->Id;
    if (id < c) {
      hi = cursorIndex_;
      lo = static_cast<int>(std::max<int64_t>(lo, cursorIndex_ - (c - id)));
    } else {
      lo = cursorIndex_ + 1;
      // An id beyond the last item leaves the cursor on that last item.
      if (lo >= count) break;
      hi = static_cast<int>(std::min<int64_t>(hi, cursorIndex_ + (id - c)));
    }
    cursorIndex_ = (lo + hi) / 2;
    cursor_ = items_[static_cast<size_t>(cursorIndex_)].get();
  } while (cursor_->Id != id && hi > lo);
  return cursor_->Id == id ? cursor_ : nullptr;
}

TSortedClassItem* TSortedClassList::AddSorted(std::unique_ptr<TSortedClassItem> item) {
  const int32_t id = item->Id;
  if (items_.empty()) {
    cursorIndex_ = 0;
  } else {
    if (FindById(id)) TandorError(fmt::sprintf("Duplicate Id (%d)", id), ekConflict);
    // The miss leaves the cursor at the insertion point; the item goes after
    // it only when it is the last one and smaller.
    const int count = Count();
    // Steps to the first item with a larger id. E.g. a miss leaving the cursor on id 40, then
    // adding id 45, moves the index one step past it.
    while (cursorIndex_ < count && items_[static_cast<size_t>(cursorIndex_)]->Id < id)
      ++cursorIndex_;
    while (cursorIndex_ > 0 && items_[static_cast<size_t>(cursorIndex_ - 1)]->Id > id)
      --cursorIndex_;
  }
  TSortedClassItem* raw = item.get();
  items_.insert(items_.begin() + cursorIndex_, std::move(item));
  cursor_ = raw;
  lastMissId_ = -1;
  return raw;
}

// A removal before the cursor shifts its index down by one. Removing the cursor itself makes the
// item now at its index the cursor, or the previous one if it was last, or null if none remain. A
// removal after it changes nothing.
void TSortedClassList::Notify(const TSortedClassItem* item) {
  lastMissId_ = -1;
  if (item->Id < cursor_->Id) {
    --cursorIndex_;
  } else if (item == cursor_) {
    if (cursorIndex_ >= Count()) {
      if (cursorIndex_ <= 0) {
        cursor_ = nullptr;
        cursorIndex_ = 0;
        return;
      }
      --cursorIndex_;
    }
    cursor_ = items_[static_cast<size_t>(cursorIndex_)].get();
  }
}

void TSortedClassList::Delete(int index) {
  std::unique_ptr<TSortedClassItem> item = std::move(items_.at(static_cast<size_t>(index)));
  items_.erase(items_.begin() + index);
  Notify(item.get());
}

void TSortedClassList::Clear() {
  items_.clear();
  cursor_ = nullptr;
  cursorIndex_ = 0;
  lastMissId_ = -1;
}

}  // namespace tandor
