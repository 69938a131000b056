#include "markdown/InlineMarkdown.h"

#include "markdown/InlineMarks.h"
#include "markdown/LinePrefix.h"
#include "markdown/MarkdownWriter.h"

#include <QStringBuilder>

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

namespace MarkdownAppKit {

namespace {

enum : quint8 { kCode = 1, kBold = 2, kItalic = 4 };

struct Segment
{
    QString text;
    quint8 marks = 0;

    bool operator==(const Segment &) const = default;
};

QList<Segment> segments(std::span<const MdRun> runs, bool inHeading)
{
    QList<Segment> out;
    out.reserve(qsizetype(runs.size()));
    for (const MdRun &run : runs) {
        if (run.text.isEmpty())
            continue;
        quint8 marks = run.code ? kCode : 0;
        // Bold and italic are a heading's own look, except on inline code, whose font
        // shows them only when they were marked.
        if (!inHeading || run.code)
            marks |= (run.bold ? kBold : 0) | (run.italic ? kItalic : 0);
        if (!out.isEmpty() && out.last().marks == marks)
            out.last().text += run.text;
        else
            out.append(Segment{run.text, marks});
    }
    return out;
}

QString body(const Segment &segment)
{
    return (segment.marks & kCode) ? QString(u'`' % segment.text % u'`') : segment.text;
}

// Every segment wrapped in its own marks: "**" outside, "*" inside.
QString perSegment(const QList<Segment> &segs)
{
    qsizetype size = 0;
    for (const Segment &segment : segs)
        size += segment.text.size() + 8;
    QString out;
    out.reserve(size);
    for (const Segment &segment : segs) {
        // "**" outside, then "*", then the backticks.
        if (segment.marks & kBold)
            out += QLatin1String("**");
        if (segment.marks & kItalic)
            out += u'*';
        if (segment.marks & kCode)
            out += u'`';
        out += segment.text;
        if (segment.marks & kCode)
            out += u'`';
        if (segment.marks & kItalic)
            out += u'*';
        if (segment.marks & kBold)
            out += QLatin1String("**");
    }
    return out;
}

// True when two neighbouring segments are both bold or both italic: only then can
// spans over several segments be written differently from each segment on its own.
bool sharesAMark(const QList<Segment> &segs)
{
    for (qsizetype i = 1; i < segs.size(); ++i) {
        if (segs.at(i - 1).marks & segs.at(i).marks & (kBold | kItalic))
            return true;
    }
    return false;
}

// Bold and italic as spans over neighbouring segments, the longer span outside.
void nested(const QList<Segment> &segs, qsizetype begin, qsizetype end, quint8 open, QString &out)
{
    for (qsizetype s = begin; s < end;) {
        const quint8 pending = segs.at(s).marks & (kBold | kItalic) & ~open;
        if (!pending) {
            out += body(segs.at(s));
            ++s;
            continue;
        }
        auto stretch = [&](quint8 mark) {
            qsizetype e = s;
            while (e < end && (segs.at(e).marks & mark))
                ++e;
            return e;
        };
        const qsizetype boldEnd = (pending & kBold) ? stretch(kBold) : s;
        const qsizetype italicEnd = (pending & kItalic) ? stretch(kItalic) : s;
        const quint8 mark = italicEnd > boldEnd ? kItalic : kBold;
        const qsizetype e = mark == kItalic ? italicEnd : boldEnd;
        const QLatin1String text = mark == kBold ? QLatin1String("**") : QLatin1String("*");
        out += text;
        nested(segs, s, e, open | mark, out);
        out += text;
        s = e;
    }
}

// The segments `form` reads back as.
QList<Segment> reread(const QString &form, bool inHeading)
{
    QList<MdRun> runs{MdRun{form}};
    applyInline(runs);
    return segments(runs, inHeading);
}

// True when no segment is empty and no two neighbours have the same marks, as
// `segments` and `reread` give them.
bool isCoalesced(const QList<Segment> &segs)
{
    for (qsizetype i = 0; i < segs.size(); ++i) {
        if (segs.at(i).text.isEmpty() || (i > 0 && segs.at(i - 1).marks == segs.at(i).marks))
            return false;
    }
    return true;
}

// reread(form, inHeading) == segs, without building the runs: the form's marks are
// worked out unit by unit and its text compared with the segments' as it goes.
bool readsBackAsUnchecked(QStringView form, const QList<Segment> &segs, bool inHeading)
{
    if (!isCoalesced(segs))
        return reread(form.toString(), inHeading) == segs;
    thread_local std::vector<quint8> flags;
    inlineFlags(form, flags);
    qsizetype s = 0;
    qsizetype at = 0;
    for (qsizetype u = 0; u < form.size(); ++u) {
        const quint8 f = flags[size_t(u)];
        if (f & kMarkDeleted)
            continue;
        quint8 marks = (f & kMarkCode) ? kCode : 0;
        if (!inHeading || (f & kMarkCode))
            marks |= ((f & kMarkBold) ? kBold : 0) | ((f & kMarkItalic) ? kItalic : 0);
        if (s < segs.size() && at == segs.at(s).text.size()) {
            ++s;
            at = 0;
        }
        if (s == segs.size() || segs.at(s).marks != marks || segs.at(s).text.at(at) != form.at(u))
            return false;
        ++at;
    }
    return segs.isEmpty() || (s == segs.size() - 1 && at == segs.at(s).text.size());
}

bool readsBackAs(QStringView form, const QList<Segment> &segs, bool inHeading)
{
    const bool reads = readsBackAsUnchecked(form, segs, inHeading);
    // Debug builds (the tests and the fuzz corpus) compare with the runs read back.
    Q_ASSERT(reads == (reread(form.toString(), inHeading) == segs));
    return reads;
}

// True when `perSegment(segs)` reads back as `segs` by construction, so the form needs no
// reading: the usual marked line ("text **bold** text `code`"). Every unit is a character
// of its own and none is a mark character or a line feed, so the only marks the reader
// finds are the ones written; each marked segment has one mark, is not empty and neither
// starts nor ends with a space, and unmarked text stands between any two marked segments.
// Then each written mark is a run of its own, its closing mark is the next mark of its
// kind, and the leftmost pairs the reader takes first are exactly the written pairs.
// Anything else (a star or backtick in the text, bold and italic on one segment, two
// marked segments side by side, emoji or combining marks) is read back in full.
bool writesPlainly(const QList<Segment> &segs)
{
    quint8 before = 0;
    for (qsizetype i = 0; i < segs.size(); ++i) {
        const Segment &segment = segs.at(i);
        const QString &text = segment.text;
        if (text.isEmpty() || (i > 0 && segment.marks == before))
            return false;
        const quint8 marks = segment.marks;
        if (marks) {
            if ((marks != kCode && marks != kBold && marks != kItalic) || before
                || text.front() == u' ' || text.back() == u' ')
                return false;
        }
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u == u'*' || u == u'`' || u == u'\n' || !LinePrefix::standsAloneAnywhere(u))
                return false;
        }
        before = marks;
    }
    return true;
}

// The form written for `segs`: the first that reads back as exactly `segs`.
QString writeSegments(const QList<Segment> &segs, bool inHeading)
{
    // Stars and backticks the user has as text can pair with the marks around them, so
    // every form is read back before it is taken.
    const bool marked = std::any_of(segs.cbegin(), segs.cend(), [](const Segment &s) { return s.marks != 0; });
    QString simple;
    if (marked) {
        simple = perSegment(segs);
        if (writesPlainly(segs)) {
            // Debug builds (the tests and the fuzz corpus) read it back all the same.
            Q_ASSERT(reread(simple, inHeading) == segs);
            return simple;
        }
        if (!inHeading && sharesAMark(segs)) {
            // Nested spans are how the user typed them ("*a **b** c*").
            QString spans;
            nested(segs, 0, segs.size(), 0, spans);
            if (spans != simple && readsBackAs(spans, segs, inHeading))
                return spans;
        }
        if (readsBackAs(simple, segs, inHeading))
            return simple;
    }
    // No form keeps every mark: keep the text the user sees and give up marks, from the
    // left, until what is written reads back as what is left. Dropping them all is the
    // bare text.
    QList<Segment> kept = segs;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (!kept.at(i).marks)
            continue;
        kept[i].marks = 0;
        QList<Segment> merged;
        for (const Segment &segment : std::as_const(kept)) {
            if (!merged.isEmpty() && merged.last().marks == segment.marks)
                merged.last().text += segment.text;
            else
                merged.append(segment);
        }
        // What is left may have a form that comes first for it (nested spans): the
        // same `merged` must always give the same text, or the next save would differ.
        if (readsBackAs(perSegment(merged), merged, inHeading))
            return writeSegments(merged, inHeading);
    }
    QString bare;
    for (const Segment &segment : std::as_const(segs))
        bare += segment.text;
    const QList<Segment> bareRead = reread(bare, inHeading);
    if (bareRead.isEmpty() || (bareRead.size() == 1 && bareRead.first().text == bare && !bareRead.first().marks))
        return bare;
    // The text itself holds pairs that no form can keep as text (the reader left them
    // alone only beside marks that are gone now, or they came from a paste). Write what
    // the marked form reads as, or else what the bare text reads as: either is shorter by
    // the marks that paired, so this ends, and what is written reads back as itself, so
    // the next save writes the same.
    auto length = [](const QList<Segment> &list) {
        qsizetype n = 0;
        for (const Segment &segment : list)
            n += segment.text.size();
        return n;
    };
    if (marked) {
        const QList<Segment> markedRead = reread(simple, inHeading);
        if (length(markedRead) < length(segs))
            return writeSegments(markedRead, inHeading);
    }
    return writeSegments(bareRead, inHeading);
}

// The marks a run is written with.
quint8 runMarks(const MdRun &run, bool inHeading)
{
    quint8 marks = run.code ? kCode : 0;
    // Bold and italic are a heading's own look, except on inline code (see segments).
    if (!inHeading || run.code)
        marks |= (run.bold ? kBold : 0) | (run.italic ? kItalic : 0);
    return marks;
}

void appendMarkOpening(TextSink &out, quint8 mark)
{
    if (mark == kBold)
        out += QLatin1String("**");
    else
        out += mark == kItalic ? u'*' : u'`';
}

// The units writesPlainly allows: characters of their own, none a mark character or a
// line feed.
bool unitWritesPlainly(char16_t u)
{
    return u != u'*' && u != u'`' && u != u'\n' && LinePrefix::standsAloneAnywhere(u);
}

// True when every unit of `text` writes plainly; eight units at a time where the
// processor has the instructions (a unit is in a range when its distance above the
// range's start, saturated, is no more than the range's width).
bool unitsWritePlainly(QStringView text)
{
    const char16_t *at = text.utf16();
    const char16_t *const end = at + text.size();
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto in = [&](__m128i units, char16_t first, char16_t last) {
        const __m128i above = _mm_sub_epi16(units, _mm_set1_epi16(short(first)));
        return _mm_cmpeq_epi16(_mm_subs_epu16(above, _mm_set1_epi16(short(last - first))), zero);
    };
    for (; end - at >= 8; at += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(short(u'*'))),
                                                        _mm_cmpeq_epi16(units, _mm_set1_epi16(short(u'`')))),
                                           _mm_cmpeq_epi16(units, _mm_set1_epi16(short(u'\n'))));
        // The ranges of LinePrefix::standsAloneAnywhere.
        __m128i alone = _mm_or_si128(in(units, 0, 0x2FF), in(units, 0x4E00, 0x9FFF));
        alone = _mm_or_si128(alone, _mm_or_si128(in(units, 0x3000, 0x3029), in(units, 0x3041, 0x3096)));
        alone = _mm_or_si128(alone, _mm_or_si128(in(units, 0x309B, 0x30FF), in(units, 0xAC00, 0xD7A3)));
        alone = _mm_or_si128(alone, in(units, 0xFF01, 0xFF9D));
        if (_mm_movemask_epi8(_mm_andnot_si128(marks, alone)) != 0xFFFF)
            return false;
    }
#endif
    return std::all_of(at, end, unitWritesPlainly);
}

// perSegment(segments(runs)) appended to `out` when writesPlainly(segments(runs)) holds
// and some segment is marked: the usual marked line, written run by run with no segment
// list. False, with `out` as it was, for any other line.
bool appendPlainlyMarked(TextSink &out, std::span<const MdRun> runs, bool inHeading)
{
    const qsizetype start = out.size();
    bool started = false;
    bool anyMarked = false;
    quint8 current = 0;
    auto fail = [&] {
        out.truncate(start);
        return false;
    };
    for (const MdRun &run : runs) {
        const QString &text = run.text;
        if (text.isEmpty())
            continue;
        const quint8 marks = runMarks(run, inHeading);
        if (!started || marks != current) {
            if (started && current) {
                // A marked segment ends: no space before its closing mark, and the next
                // segment is unmarked.
                if (out.back() == u' ' || marks)
                    return fail();
                appendMarkOpening(out, current);
            }
            if (marks) {
                if ((marks != kCode && marks != kBold && marks != kItalic) || text.front() == u' ')
                    return fail();
                appendMarkOpening(out, marks);
                anyMarked = true;
            }
            current = marks;
            started = true;
        }
        Q_ASSERT(unitsWritePlainly(text) == std::all_of(text.cbegin(), text.cend(), [](QChar c) {
                     return unitWritesPlainly(c.unicode());
                 }));
        if (!unitsWritePlainly(text))
            return fail();
        out += text;
    }
    if (!anyMarked)
        return fail();
    if (current) {
        if (out.back() == u' ')
            return fail();
        appendMarkOpening(out, current);
    }
    // Debug builds (the tests and the fuzz corpus) read it back all the same.
    Q_ASSERT(reread(out.view(start).toString(), inHeading) == segments(runs, inHeading));
    return true;
}

} // namespace

namespace detail {

void appendRuns(TextSink &out, std::span<const MdRun> runs, bool inHeading)
{
    const bool marked = std::any_of(runs.begin(), runs.end(), [&](const MdRun &run) {
        return run.code || (!inHeading && (run.bold || run.italic));
    });
    if (!marked) {
        const qsizetype start = out.size();
        for (const MdRun &run : runs)
            out += run.text;
        // The usual case: nothing in it could read as a mark.
        if (!hasMarkCharacter(out.view(start)))
            return;
        out.truncate(start);
    } else if (appendPlainlyMarked(out, runs, inHeading)) {
        return;
    }
    out += writeSegments(segments(runs, inHeading), inHeading);
}

} // namespace detail

namespace {

QString serializeRuns(std::span<const MdRun> runs, bool inHeading)
{
    qsizetype length = 0;
    for (const MdRun &run : runs)
        length += run.text.size();
    TextSink out(length + 16);
    detail::appendRuns(out, runs, inHeading);
    return out.take();
}

} // namespace

QString serializeInline(const QList<MdRun> &runs, bool inHeading)
{
    return serializeRuns(runs, inHeading);
}

} // namespace MarkdownAppKit
