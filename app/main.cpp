// xlimport-gui: the importer's window.
#include <QApplication>
#include <QMessageBox>

#include "Style.h"
#include "uView.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("xlimport-gui");
  const QString styleError = xlimport::ApplyStyle(app);
  if (!styleError.isEmpty()) QMessageBox::critical(nullptr, QStringLiteral("Excel数据导入"), styleError);
  xlimport::TfrmImporter frmImporter;
  frmImporter.show();
  return app.exec();
}
