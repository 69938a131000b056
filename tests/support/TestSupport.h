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

// Leaves this process no room for one more thread, as at its limit of address space: every
// thread made from now on asks for a stack of 4 GB, and the address space is limited to
// what the process has now and `roomBytes` more for its other allocations. For a test run
// in a process of its own (a death test): nothing undoes it. False when it could not be set.
bool leaveNoRoomForAThread(qint64 roomBytes);

} // namespace TestSupport
