#include "Dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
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
  // The first filter is the one shown: every kind the workbook object opens.
  dialog.setNameFilters({"Workbooks and text files (*.xls *.xlsx *.xlsm *.ods *.fods *.csv *.tsv *.txt)",
                         "Excel files (*.xls *.xlsx *.xlsm)", "OpenDocument spreadsheets (*.ods *.fods)",
                         "Text files (*.csv *.tsv *.txt)"});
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

QString WorkbookPasswordPrompt(const QString& fileName, int attempt) {
  const QString name = QFileInfo(fileName).fileName();
  if (attempt > 1) return QStringLiteral("密码错误，请重新输入工作簿“%1”的打开密码：").arg(name);
  return QStringLiteral("工作簿“%1”已加密，请输入打开密码：").arg(name);
}

std::optional<QString> TStandardDialogs::WorkbookPassword(QWidget* parent, const QString& fileName,
                                                          int attempt) {
  QInputDialog dialog(parent);
  dialog.setObjectName("PasswordDialog");
  dialog.setWindowTitle(QStringLiteral("Excel数据导入"));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setLabelText(WorkbookPasswordPrompt(fileName, attempt));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

}  // namespace xlimport
