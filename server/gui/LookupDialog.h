#pragma once
// "Select item(s)": picks ids from the configuration database for an id
// edit of the task dialog.
#include <QString>
#include <optional>

#include "Lookup.h"

class QWidget;

namespace tandor::gui {

// Shows the rows of Lookup with the ids of Current checked (multi-select)
// or selected; returns the new text on OK.
std::optional<QString> SelectIds(QWidget* Parent, const ui::TLookup& Lookup,
                                 const std::vector<ui::TLookupRow>& Rows, const QString& Current);

}  // namespace tandor::gui
