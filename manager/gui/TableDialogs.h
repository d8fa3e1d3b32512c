#pragma once
// The record dialogs of the configuration tables, each on a record editor
// of the schema editor model. Each returns true when the user saved.
#include <functional>

#include "SchemaEditorModel.h"

class QWidget;

namespace tandor::manager {

class TRecordDialog;

// Called with every dialog before it is shown (tests drive it from here).
extern std::function<void(TRecordDialog&)> OnRecordDialogShown;

bool DatabaseDialog(TSchemaEditorModel& m, bool insert, QWidget* parent);
bool SchemaDialog(TSchemaEditorModel& m, bool insert, QWidget* parent);
bool SourceDialog(TSchemaEditorModel& m, QWidget* parent);
bool TargetDialog(TSchemaEditorModel& m, TSchemaEditorModel::TTargetMode mode, QWidget* parent);
bool RelationDialog(TSchemaEditorModel& m, bool insert, QWidget* parent);
bool FieldDialog(TSchemaEditorModel& m, bool insert, QWidget* parent);

}  // namespace tandor::manager
