#pragma once

#include <QDateTime>
#include <QString>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// The frame the backup and mirror tabs share: a scrolling column of rounded cards with
// 14 pixels around and 12 between them, each card padded 10.
namespace OutputTabParts {

// Makes `tab` a scrolling column; returns the layout to add cards to.
QVBoxLayout *makeColumn(QWidget *tab);
// A new card at the end of `column`; returns the layout of its content.
QVBoxLayout *addCard(QVBoxLayout *column, int spacing, const QString &objectName);
// A card's title: 12 pixels, medium weight.
QLabel *heading(const QString &text, QWidget *parent);
// "最終: yyyy/MM/dd HH:mm" in local time for a valid date, else `none`.
QString lastRunText(const QDateTime &date, const QString &none);
// The notice under a "show the folder" button: empty when a file manager was started,
// else why nothing opened and the folder to find by hand.
QString revealNotice(bool started, const QString &folder);

} // namespace OutputTabParts
