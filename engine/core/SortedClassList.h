#pragma once
// An id-sorted list of owned items with a search cursor. Lookups of the id
// found last, and repeated lookups of the id missed last, cost one
// comparison; other lookups bisect a window that the id distance narrows
// (ids are distinct integers, so the wanted item is never further away from
// the cursor than the difference of the ids). Used by one thread at a time.
#include <cstdint>
#include <memory>
#include <vector>

namespace tandor {

// Base of every cached item; Id is a configuration id.
class TSortedClassItem {
 public:
  explicit TSortedClassItem(int32_t id = 0) : Id(id) {}
  virtual ~TSortedClassItem() = default;
  int32_t Id;
};

// Invariants: ids unique and ascending; the list owns its items; the cursor
// is null exactly when the list is empty.
class TSortedClassList {
 public:
  TSortedClassList() = default;
  TSortedClassList(const TSortedClassList&) = delete;
  TSortedClassList& operator=(const TSortedClassList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TSortedClassItem* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }

  // Null for a negative id, an empty list or a missing id.
  TSortedClassItem* FindById(int32_t id);
  // Inserts in id order and takes ownership; raises "Duplicate Id (%d)".
  TSortedClassItem* AddSorted(std::unique_ptr<TSortedClassItem> item);
  // Removes and frees the item at index, keeping the cursor valid.
  void Delete(int index);
  void Clear();

  // Typed access for lists of one item class.
  template <class T>
  T* Find(int32_t id) {
    return static_cast<T*>(FindById(id));
  }
  template <class T>
  T* At(int index) const {
    return static_cast<T*>(Items(index));
  }

  // Search state, for tests.
  TSortedClassItem* Cursor() const { return cursor_; }
  int CursorIndex() const { return cursorIndex_; }
  int32_t LastMissId() const { return lastMissId_; }

 private:
  // Keeps the cursor valid after the removal of item (already out of items_).
  void Notify(const TSortedClassItem* item);

  std::vector<std::unique_ptr<TSortedClassItem>> items_;
  TSortedClassItem* cursor_ = nullptr;
  int cursorIndex_ = 0;
  int32_t lastMissId_ = -1;
};

}  // namespace tandor
