/*
 * Builds the keyboard-shortcut help: a heading above a three-column grid (keys, command name,
 * explanation) with one row per entry of the static shortcuts() list, in list order. Colours are
 * looked up once, in the constructor, for the scheme it is given, so a widget built for one scheme
 * keeps those colours. The keys column shows each sequence as a monospace badge; the badge
 * background is the secondary label colour at 12% opacity, applied through a style sheet. Every
 * label gets an object name ending in its row index.
 */
#include "app/ShortcutHelpView.h"

#include "app/MenuCommands.h"
#include "theme/SystemColors.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Takes the font by value, so the caller's font is left as it was; the size is set in pixels, not
// points.
QFont sized(QFont font, int px, QFont::Weight weight)
{
    font.setPixelSize(px);
    font.setWeight(weight);
    return font;
}

// Sets only the WindowText role, the one QLabel draws its text with; other palette roles are kept.
void colour(QLabel *label, const QColor &color)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

} // namespace

const QList<ShortcutHelpView::Shortcut> &ShortcutHelpView::shortcuts()
{
    // A function-local static, built on the first call and shared by every later call. The quit
    // row takes the first of MenuCommands::quitKeys(); if that list is empty, value(0) yields an
    // empty sequence and the keys cell shows no text.
    static const QList<Shortcut> list{
        {QKeySequence(Qt::CTRL | Qt::Key_N), QStringLiteral("新規ノート"), QStringLiteral("右下の＋ボタンと同じ")},
        {QKeySequence(Qt::CTRL | Qt::Key_T), QStringLiteral("トップへ移動"), QStringLiteral("スクロール位置を一番上（Now）へ")},
        {QKeySequence(Qt::CTRL | Qt::Key_F), QStringLiteral("検索"), QStringLiteral("検索パネルを開き結果へジャンプ")},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), QStringLiteral("取り消す"), QStringLiteral("直前の編集を元に戻す")},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QStringLiteral("やり直す"), QStringLiteral("取り消した編集を再適用")},
        {QKeySequence(Qt::CTRL | Qt::Key_X), QStringLiteral("カット"), QStringLiteral("選択範囲を切り取り")},
        {QKeySequence(Qt::CTRL | Qt::Key_C), QStringLiteral("コピー"), QStringLiteral("選択範囲をコピー")},
        {QKeySequence(Qt::CTRL | Qt::Key_V), QStringLiteral("ペースト"), QStringLiteral("クリップボードから貼り付け")},
        {QKeySequence(Qt::CTRL | Qt::Key_A), QStringLiteral("すべてを選択"), QStringLiteral("本文全体を選択")},
        {MenuCommands::quitKeys().value(0), QStringLiteral("終了"), QStringLiteral("Narvelo を終了")},
    };
    return list;
}

ShortcutHelpView::ShortcutHelpView(ColorScheme scheme, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shortcutHelp.view"));
    setFixedWidth(kWidth);
    const QColor label = SystemColors::color(SemanticColor::label, scheme);
    const QColor secondary = SystemColors::color(SemanticColor::secondaryLabel, scheme);
    QColor badge = secondary;
    badge.setAlphaF(0.12f);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(10);

    auto *heading = new QLabel(kHeading, this);
    heading->setObjectName(QStringLiteral("shortcutHelp.heading"));
    heading->setFont(sized(font(), 12, QFont::DemiBold));
    colour(heading, secondary);
    heading->setContentsMargins(0, 0, 0, 2);
    column->addWidget(heading);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    // Columns 0 and 1 get minimum widths; column 2 alone stretches, so all spare width goes to the
    // explanations, which word-wrap there.
    grid->setColumnMinimumWidth(0, kKeysColumn);
    grid->setColumnMinimumWidth(1, kTitleColumn);
    grid->setColumnStretch(2, 1);
    const QFont keysFont = sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), 11, QFont::Medium);
    const QFont titleFont = sized(font(), 12, QFont::Medium);
    const QFont detailFont = sized(font(), 11, QFont::Normal);
    // The alpha is written with two decimals: 0.12 becomes "0.12", giving for example "rgba(r, g,
    // b, 0.12)".
    const QString badgeStyle = QStringLiteral("QLabel { background: rgba(%1, %2, %3, %4); border-radius: 4px;"
                                              " padding: 2px 6px; }")
                                   .arg(badge.red())
                                   .arg(badge.green())
                                   .arg(badge.blue())
                                   .arg(badge.alphaF(), 0, 'f', 2);
    // The row counter is both the grid row and the object-name suffix: the third shortcut is
    // "shortcutHelp.keys.2".
    int row = 0;
    for (const Shortcut &shortcut : shortcuts()) {
        auto *keys = new QLabel(shortcut.keys(), this);
        keys->setObjectName(QStringLiteral("shortcutHelp.keys.%1").arg(row));
        keys->setFont(keysFont);
        keys->setStyleSheet(badgeStyle);
        colour(keys, label);
        auto *title = new QLabel(shortcut.title, this);
        title->setObjectName(QStringLiteral("shortcutHelp.title.%1").arg(row));
        title->setFont(titleFont);
        colour(title, label);
        auto *detail = new QLabel(shortcut.detail, this);
        detail->setObjectName(QStringLiteral("shortcutHelp.detail.%1").arg(row));
        detail->setFont(detailFont);
        detail->setWordWrap(true);
        colour(detail, secondary);
        // Keys and title are aligned left, so each badge stays the width of its text instead of
        // filling the column.
        grid->addWidget(keys, row, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(title, row, 1, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(detail, row, 2, Qt::AlignTop);
        ++row;
    }
    column->addLayout(grid);
}
