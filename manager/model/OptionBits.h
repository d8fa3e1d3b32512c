#pragma once
// The option dialogs of relations and fields: one check box per option bit,
// which boxes can be changed, and the options value they give back (only
// bits that have a box survive).
#include <string>
#include <vector>

namespace tandor::manager {

struct TOptionBox {
  int Bit;
  std::string Group;  // empty: no group box
  std::string Caption;
};

const std::vector<TOptionBox>& RelationOptionBoxes();
const std::vector<TOptionBox>& FieldOptionBoxes();

// Mangling (bit 1) only for table targets.
bool RelationOptionEnabled(int bit, char targetType);
// options: the bits as the boxes show them now.
bool FieldOptionEnabled(int bit, int fieldType, int options);

// The value of the checked boxes: bits without a box are dropped.
int OptionsFromBoxes(const std::vector<TOptionBox>& boxes, int checkedBits);

}  // namespace tandor::manager
