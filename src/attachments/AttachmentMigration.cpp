/*
 * Every function here splits text at line feeds and recognises attachment lines through one span
 * finder. As a result, finding legacy references, counting, stripping and rewriting all agree on
 * which lines are attachments and where their URL lies. Verification compares structural counts,
 * and the text outside attachment lines, before and after a rewrite.
 */
#include "attachments/AttachmentMigration.h"

#include "foundation/Text.h"
#include "model/TearLine.h"
#include "sync/SyncSnapshot.h"

namespace AttachmentMigration {

namespace {

const QString kLegacyScheme = QStringLiteral("file://");

// Where the URL of an attachment line lies in the line; absent for any other line.
struct UrlSpan
{
    qsizetype start = 0;
    qsizetype length = 0;
    bool image = false;
};

std::optional<UrlSpan> urlSpan(QStringView line)
{
    const QStringView trimmed = Text::trimmedSpacesTabs(line);
    const bool image = trimmed.startsWith(u"![");
    if (!image && !trimmed.startsWith(u'['))
        return std::nullopt;
    // trimmed is a view into line, so the pointer difference is the number of leading spaces and
    // tabs. Adding it turns positions in trimmed into positions in line.
    const qsizetype offset = trimmed.isEmpty() ? 0 : trimmed.data() - line.data();
    const qsizetype close = trimmed.indexOf(u']');
    // Example: for "  ![a](x)", the first "]" is at 3 in the trimmed view and "(" is at 4, so the
    // URL starts at 5 and ends before ")" at 6. With the offset of 2, the span starts at 7 with
    // length 1.
    if (close < 0 || close + 1 >= trimmed.size() || trimmed[close + 1] != u'(')
        return std::nullopt;
    const qsizetype start = close + 2;
    const qsizetype end = trimmed.indexOf(u')', start);
    if (end <= start) // no ")", or an empty URL
        return std::nullopt;
    return UrlSpan{offset + start, end - start, image};
}

} // namespace

std::optional<QString> attachmentUrl(const QString &line)
{
    const std::optional<UrlSpan> span = urlSpan(line);
    if (!span)
        return std::nullopt;
    return line.mid(span->start, span->length);
}

QStringList legacyReferences(const QString &content)
{
    QStringList refs;
    // Asked of the whole note at every sync start; nearly always there is nothing to find.
    if (!content.contains(kLegacyScheme))
        return refs;
    for (const QStringView line : QStringView(content).split(u'\n')) {
        const std::optional<UrlSpan> span = urlSpan(line);
        if (!span)
            continue;
        const QStringView url = line.mid(span->start, span->length);
        // Only URLs that begin with the file scheme are taken, each once. A file-scheme string
        // found in prose passed the quick check above but is not listed.
        if (url.startsWith(kLegacyScheme) && !refs.contains(url))
            refs.append(url.toString());
    }
    return refs;
}

int tearLineCount(const QString &text)
{
    int count = 0;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        if (!line.startsWith(TearLine::kOpening))
            continue; // not a tear-line: spares the parse of every ordinary line
        // A line that starts like a tear-line but does not parse, or parses without an id, is not
        // counted.
        const std::optional<TearLine::Parsed> parsed = TearLine::parse(line.toString());
        if (parsed && parsed->id)
            ++count;
    }
    return count;
}

int attachmentLineCount(const QString &text, bool image)
{
    int count = 0;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const std::optional<UrlSpan> span = urlSpan(line);
        if (span && span->image == image)
            ++count;
    }
    return count;
}

QString bodyExcludingAttachments(const QString &text)
{
    QStringList kept;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        // Attachment lines are dropped whole, so verify's body check ignores any change inside
        // them; rewrite confines its changes to the URL.
        if (!urlSpan(line))
            kept.append(line.toString());
    }
    return kept.join(u'\n');
}

QStringList verify(const QString &before, const QString &after)
{
    QStringList failures;
    // Each mismatch appends its label followed by "was → is", for example the section label and "3
    // → 2" when a section was lost. Equal counts add nothing.
    auto check = [&failures](const QString &what, qsizetype was, qsizetype is) {
        if (was != is)
            failures.append(what + QString::number(was) + QStringLiteral(" → ") + QString::number(is));
    };
    check(QStringLiteral("セクション数が変化した: "), SyncSnapshot::split(before).sections.size(),
          SyncSnapshot::split(after).sections.size());
    check(QStringLiteral("id 付き切り取り線の数が変化した: "), tearLineCount(before), tearLineCount(after));
    check(QStringLiteral("画像添付の数が変化した: "), attachmentLineCount(before, true),
          attachmentLineCount(after, true));
    check(QStringLiteral("ファイル添付の数が変化した: "), attachmentLineCount(before, false),
          attachmentLineCount(after, false));
    const QString bodyBefore = bodyExcludingAttachments(before);
    const QString bodyAfter = bodyExcludingAttachments(after);
    // The character counts appear only in the message; the check itself is exact text equality.
    if (bodyBefore != bodyAfter) {
        failures.append(QStringLiteral("添付行以外の本文が変化した（%1 → %2 文字）")
                            .arg(Text::graphemeCount(bodyBefore))
                            .arg(Text::graphemeCount(bodyAfter)));
    }
    return failures;
}

QString rewrite(const QString &content, const QHash<QString, QString> &replacements)
{
    if (replacements.isEmpty())
        return content;
    QString out;
    out.reserve(content.size());
    // Line feeds are put back only between lines, so a text ending in "\n" keeps its final empty
    // line and the output has as many lines as the input.
    bool first = true;
    for (const QStringView line : QStringView(content).split(u'\n')) {
        if (!first)
            out += u'\n';
        first = false;
        const std::optional<UrlSpan> span = urlSpan(line);
        // Lookup is by the exact URL text. A line without a span, or whose URL is not a key, is
        // copied unchanged.
        const auto replacement =
            span ? replacements.constFind(line.mid(span->start, span->length).toString()) : replacements.cend();
        if (replacement == replacements.cend()) {
            out += line;
            continue;
        }
        // The text before and after the span is kept, so the indentation, the label and the
        // closing ")" survive.
        out += line.left(span->start);
        out += *replacement;
        out += line.mid(span->start + span->length);
    }
    return out;
}

} // namespace AttachmentMigration
