#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Attachments imported before sync was set up are copies in the "Uploads" folder, referred
// to from the note by "file://" URLs that no other device can open. These pure functions
// find those references and check a rewrite of them: the rewritten note must keep its
// sections, identified tear-lines, image and file lines, and every other line unchanged.
//
// An attachment line, after trimming spaces and tabs, starts with "![" (an image line) or
// "[" (a file line); the first "]" is directly followed by "(", and its URL runs from there
// to the first ")" on the line. An empty URL makes no attachment line.
namespace AttachmentMigration {

// The URL of an attachment line; absent for any other line.
std::optional<QString> attachmentUrl(const QString &line);

// The distinct "file://" attachment URLs of the note, in order of first occurrence.
QStringList legacyReferences(const QString &content);

// The lines that are tear-lines carrying an id.
int tearLineCount(const QString &text);

// The image lines (`image` true) or the file lines (false), whatever their URL.
int attachmentLineCount(const QString &text, bool image);

// The text without its attachment lines.
QString bodyExcludingAttachments(const QString &text);

// The messages of the checks that `after` fails against `before`, in a fixed order:
// sections, identified tear-lines, image lines, file lines, the rest of the text.
QStringList verify(const QString &before, const QString &after);

// The text with the URL of every attachment line that is a key replaced by its value. Only
// the URL between the parentheses changes: the same text elsewhere (in prose, in a code
// block's plain line, in a label) stays, so it neither breaks the verification nor gets
// rewritten behind the user's back.
QString rewrite(const QString &content, const QHash<QString, QString> &replacements);

} // namespace AttachmentMigration
