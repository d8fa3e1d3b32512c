#pragma once
// The manager's version texts for the shared about box, and its help page.
#include "AboutDialog.h"

namespace tandor::manager {

// File version 2.0.23.1 of product version 2.0: "Version 2.0 (Build 23.1)".
gui::TAboutTexts ManagerAboutTexts();

// The manager's help page, at a section ("editor", "settings", ...).
QString ManagerHelpTopic(const QString& section = "contents");

}  // namespace tandor::manager
