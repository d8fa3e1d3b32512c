/*
 * Supplies the manager's texts for the shared about box and names its help topics on the manager
 * page.
 */
#include "ManagerAbout.h"

namespace tandor::manager {

gui::TAboutTexts ManagerAboutTexts() {
  return {"Tandor Manager",
          "Edits the replication configuration (databases, schemas, groups, relations and fields) "
          "and deploys the replication objects into the replicated databases.",
          "Copyright (C) the Tandor developers",
          "2.0",
          "2.0.23.1",
          gui::HomePageAddress()};
}

// For example, "settings" gives "manager#settings".
QString ManagerHelpTopic(const QString& section) { return "manager#" + section; }

}  // namespace tandor::manager
