/*
 * Describes the check boxes of the relation and field option dialogs as bit, group and caption. It
 * decides for each box whether it can be changed, given the target type or the field type and the
 * other checked bits. It then folds the checked bits back into an options value.
 */
#include "OptionBits.h"

namespace tandor::manager {

const std::vector<TOptionBox>& RelationOptionBoxes() {
  static const std::vector<TOptionBox> boxes = {
      {0, "", "&Wipe log when deleted"},
      {1, "", "Allow insert / update &mangling"},
  };
  return boxes;
}

const std::vector<TOptionBox>& FieldOptionBoxes() {
  static const std::vector<TOptionBox> boxes = {
      {0, "", "do not assign for insert"},
      {1, "", "do not update field"},
      {2, "UPDATE conflicts", "update only when source field changed (for type 2 only)"},
      {3, "UPDATE conflicts", "leave target field value"},
      {4, "UPDATE conflicts", "do record update and report field conflict"},
      {5, "UPDATE conflicts", "do not record update and report conflict"},
      {8, "DELETE conflicts", "do not delete record"},
      {9, "External file", "field value is path and name to external file"},
  };
  return boxes;
}

bool RelationOptionEnabled(int bit, char targetType) { return bit != 1 || targetType == 'T'; }

// Field type 1 disables bits 2 to 5, and a checked bit 1 disables them too. A checked bit 5 also
// disables 3 and 4, and a checked bit 4 disables 3. Example: options 0x10 (bit 4) leaves 2, 4 and
// 5 enabled and 3 disabled.
bool FieldOptionEnabled(int bit, int fieldType, int options) {
  const auto set = [&](int b) { return (options & (1 << b)) != 0; };
  const bool notKey = fieldType != 1;
  switch (bit) {
    case 2:
      return notKey && !set(1);
    case 3:
      return notKey && !set(1) && !set(4) && !set(5);
    case 4:
      return notKey && !set(1) && !set(5);
    case 5:
      return notKey && !set(1);
    default:
      return true;
  }
}

// Only bits below 16 that have a box survive. With the field boxes, checkedBits 0x40 (bit 6) gives
// 0, and 0x204 (bits 2 and 9) gives 0x204.
int OptionsFromBoxes(const std::vector<TOptionBox>& boxes, int checkedBits) {
  int out = 0;
  for (const auto& b : boxes)
    if (b.Bit < 16 && (checkedBits & (1 << b.Bit))) out |= 1 << b.Bit;
  return out;
}

}  // namespace tandor::manager
