#pragma once
// The values the record dialogs let a configuration row take, for rows
// that do not come through a dialog (the configuration as text): the lists
// and check boxes of the dialogs, the single-bit masks of the target
// dialog, the scrambled form of passwords and the text of the sync-actions
// designer. The checks that need other rows (unique masks, the type of a
// source database) stay in the record editors.
#include <cstdint>
#include <string>

namespace tandor::manager {

// Why a dialog would refuse the value of table.column (base names, upper
// case); empty when it would accept it. Never repeats a password.
std::string RefusedValue(const std::string& table, const std::string& column,
                         const std::string& value);

// Columns holding a password, kept in the scrambled form.
bool IsPasswordColumn(const std::string& table, const std::string& column);

// One of the 32 masks the target dialog offers ("$00000001".."$80000000").
bool IsSingleBit(int64_t mask);

}  // namespace tandor::manager
