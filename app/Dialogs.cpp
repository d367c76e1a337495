#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace xlimport {

namespace {
std::optional<QString> Run(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}
}  // namespace

std::optional<QString> TStandardDialogs::OpenWorkbook(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setObjectName("OpenDialog1");
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix("xlsx");
  dialog.setNameFilter("Excel files (*.xls *.xlsx)");
  return Run(dialog);
}

std::optional<QString> TStandardDialogs::SaveMapping(QWidget* parent, const QString& defaultName) {
  QFileDialog dialog(parent);
  dialog.setObjectName("SaveDialog1");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("json");
  dialog.setNameFilter("json files (*.json)");
  dialog.selectFile(defaultName);
  return Run(dialog);
}

std::optional<QString> TStandardDialogs::OpenMapping(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setObjectName("OpenDialog2");
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix("json");
  dialog.setNameFilter("json files (*.json)");
  return Run(dialog);
}

void TStandardDialogs::ShowError(QWidget* parent, const QString& message) {
  QMessageBox::critical(parent, QStringLiteral("Excel数据导入"), message);
}

}  // namespace xlimport
