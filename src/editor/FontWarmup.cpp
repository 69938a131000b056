#include "editor/FontWarmup.h"

#include <QSet>
#include <QTextLayout>

namespace {

// One text per script a note is mostly written in: each is an engine and a plan of its own.
const QString kScripts[] = {QStringLiteral("Ag"), QStringLiteral(u"あ"), QStringLiteral(u"ア"),
                            QStringLiteral(u"漢")};

// What this process has shaped already (the window's thread only, as all text layout).
QSet<QString> &shaped()
{
    static QSet<QString> keys;
    return keys;
}

QString keyOf(const QFont &font, const QString &text)
{
    return font.key() + u'|' + text;
}

} // namespace

FontWarmup::FontWarmup(const QList<QTextCharFormat> &looks, const QFont &documentFont)
    : m_documentFont(documentFont)
{
    for (const QTextCharFormat &look : looks) {
        for (const QString &text : kScripts)
            m_samples.append({look, text});
    }
}

bool FontWarmup::step()
{
    while (m_next < m_samples.size()) {
        const Sample &sample = m_samples[m_next++];
        const QFont font = sample.look.font().resolve(m_documentFont);
        if (shaped().contains(keyOf(font, sample.text)))
            continue;
        shaped().insert(keyOf(font, sample.text));
        QTextLayout layout(sample.text, m_documentFont);
        layout.setFormats({QTextLayout::FormatRange{0, int(sample.text.size()), sample.look}});
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        return true;
    }
    return false;
}
