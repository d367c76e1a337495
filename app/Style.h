// The "Sky" look: a Qt style sheet compiled into the program's resources.
#pragma once

#include <QString>

class QApplication;

namespace xlimport {

inline const QString kSkyStyleResource = QStringLiteral(":/styles/Sky.qss");

// Applies the style sheet at resource (or file) path; returns an error text when it cannot be read.
QString ApplyStyle(QApplication& app, const QString& path = kSkyStyleResource);

}  // namespace xlimport
