#include "cards/FormatTable.h"

#include <QTextDocument>

#include <algorithm>

FormatTable::FormatTable(QTextDocument &document)
    : QObject(&document)
    , m_document(&document)
{
    connect(&document, &QTextDocument::contentsChange, this, &FormatTable::contentsChanged);
}

FormatTable &FormatTable::install(QTextDocument &document)
{
    if (FormatTable *existing = of(document))
        return *existing;
    return *new FormatTable(document);
}

FormatTable *FormatTable::of(const QTextDocument &document)
{
    return document.findChild<FormatTable *>(QString(), Qt::FindDirectChildrenOnly);
}

void FormatTable::grow(int formatIndex)
{
    if (size_t(formatIndex) < m_flags.size())
        return;
    // Formats are added one at a time; growing by half keeps the appends amortised.
    const size_t size = std::max(size_t(formatIndex) + 1, m_flags.size() + m_flags.size() / 2);
    m_flags.resize(size, 0);
    m_values.resize(size, 0);
}

void FormatTable::setCardText(int formatIndex, QStringView text)
{
    if (formatIndex < 0 || quint64(m_texts.size()) + quint64(text.size()) + 1 > 0xFFFFFFFFu)
        return;
    grow(formatIndex);
    if (m_flags[size_t(formatIndex)] == 0)
        ++m_known;
    m_flags[size_t(formatIndex)] = knownCard;
    m_values[size_t(formatIndex)] = quint64(m_texts.size()) | (quint64(text.size()) << 32);
    if (!text.isEmpty()) {
        m_texts.append(text);
        m_texts.append(u'\n');
    }
}

bool FormatTable::shareCardTexts(QString &texts)
{
    if (texts.size() != m_texts.size() || texts != m_texts)
        return false;
    m_texts.squeeze();
    texts = m_texts;
    return true;
}

void FormatTable::setBlock(int formatIndex, const std::optional<QDateTime> &date, bool isTearLine, bool isLikeAbove)
{
    if (formatIndex < 0)
        return;
    grow(formatIndex);
    if (m_flags[size_t(formatIndex)] == 0)
        ++m_known;
    m_flags[size_t(formatIndex)] =
        quint8(knownBlock | (date ? dated : 0) | (isTearLine ? tearLine : 0) | (isLikeAbove ? likeAbove : 0));
    m_values[size_t(formatIndex)] = date ? quint64(date->toMSecsSinceEpoch()) : 0;
}

const FormatTable::AsBuilt *FormatTable::asBuilt() const
{
    // The change signal drops the record; the revision and the length catch a change made
    // while the document's signals were blocked.
    if (!m_asBuilt || !m_document || m_document->revision() != m_asBuiltRevision
        || m_asBuilt->text.size() != qsizetype(m_document->characterCount()) - 1)
        return nullptr;
    return &*m_asBuilt;
}

void FormatTable::setAsBuilt(AsBuilt record)
{
    if (!m_document)
        return;
    m_asBuilt = std::move(record);
    m_asBuiltRevision = m_document->revision();
}

void FormatTable::contentsChanged()
{
    m_asBuilt.reset();
    // Clearing leaves one empty paragraph and a handful of formats. Removing everything by
    // editing looks the same here and forgets too, which costs only the next search reading
    // the formats again.
    if (m_known > 0 && m_document && m_document->characterCount() <= 1)
        forget();
}

void FormatTable::forget()
{
    m_flags.clear();
    m_texts.clear();
    m_values.clear();
    m_known = 0;
    m_asBuilt.reset();
}
