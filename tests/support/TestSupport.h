#pragma once

#include <QByteArray>
#include <QString>

namespace TestSupport {

// The private folder that stands in for the home folder of this test run.
QString homeRoot();

// A fresh, empty folder under the home root, unique within the run.
QString freshDir(const QString &hint = QStringLiteral("case"));

QByteArray readAll(const QString &path);
void writeAll(const QString &path, const QByteArray &data);

} // namespace TestSupport
