#include "Style.h"

#include <QApplication>
#include <QFile>

namespace xlimport {

QString ApplyStyle(QApplication& app, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    return QStringLiteral("The visual style \"Sky\" cannot be applied: %1 (%2)")
        .arg(file.errorString(), path);
  app.setStyleSheet(QString::fromUtf8(file.readAll()));
  return QString();
}

}  // namespace xlimport
