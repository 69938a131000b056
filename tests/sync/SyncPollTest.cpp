#include "SyncTestSupport.h"

#include "sync/SyncEngineCore.h"
#include "sync/SyncIncrementalCut.h"
#include "sync/SyncPoll.h"

#include <gtest/gtest.h>

// Readable entries in failure messages (found by argument lookup, so outside the anonymous
// namespace).
inline void PrintTo(const OutboxEntry &e, std::ostream *os)
{
    *os << "{" << e.id.toStdString() << " t=" << e.updatedAt << " key=" << e.orderKey.toStdString()
        << (e.deleted ? " deleted" : "") << "}";
}

namespace {

using SyncTest::section;

constexpr qint64 kNow = 1740816000000;

// The poll as it was before it followed the change: the whole note cut afresh, its
// repeated ids repaired, the whole note diffed.
SyncPoll::Result wholePoll(const QString &content, const QString &lastSeen, SyncState &state, qint64 now,
                           const std::function<QString()> &generate, const OrderKey::Suffix &suffix)
{
    if (content == lastSeen)
        return {true, {}, false, {}};
    SyncIncrementalCut fresh;
    fresh.cut(content);
    const SyncDocument doc = fresh.document();
    if (!SyncSnapshot::hasRepeatedIds(doc))
        return {false, content, false, SyncEngineCore::diff(doc, state, "mac-1", now, suffix)};
    QHash<QString, QString> hashes;
    for (const auto &[id, entry] : state.shadow)
        hashes.insert(id, entry.bodyHash);
    const SyncSnapshot::Repair repair = SyncSnapshot::resolveDuplicateIds(doc, hashes, generate);
    return {false, SyncSnapshot::join(repair.doc), true, SyncEngineCore::diff(repair.doc, state, "mac-1", now, suffix)};
}

// A journal of `count` dated sections below a short head, some lines long, some empty.
QString journal(SyncTest::Seeded &random, int count)
{
    QString note = random.chance(0.7) ? QStringLiteral("メモ\n\n") : QString();
    for (int i = 0; i < count; ++i) {
        QStringList lines;
        const int n = 1 + random.below(4);
        for (int k = 0; k < n; ++k)
            lines.append(random.chance(0.2) ? QString() : QStringLiteral("行 %1 of %2 今日は雨").arg(k).arg(i));
        note += section(random.sectionId(), lines);
    }
    return note;
}

// Where sections start in `note` (a tear-line at the start of a line), and its end.
QList<qsizetype> sectionStarts(const QString &note)
{
    QList<qsizetype> starts;
    for (qsizetype at = note.indexOf(QStringLiteral("<!-- tear-line")); at >= 0;
         at = note.indexOf(QStringLiteral("<!-- tear-line"), at + 1)) {
        if (at == 0 || note[at - 1] == u'\n')
            starts.append(at);
    }
    starts.append(note.size());
    return starts;
}

// One random edit of the kinds a user makes, as the note's text.
QString edited(const QString &note, SyncTest::Seeded &random, int step)
{
    const QList<qsizetype> starts = sectionStarts(note);
    const qsizetype sections = starts.size() - 1;
    auto anySection = [&]() -> std::pair<qsizetype, qsizetype> {
        const qsizetype i = random.below(int(sections));
        return {starts[i], starts[i + 1]};
    };
    QString out = note;
    switch (random.below(14)) {
    case 0:
    case 1:
    case 2: { // typing inside a section (or the head)
        const qsizetype at = random.below(int(note.size()) + 1);
        out.insert(at, random.chance(0.2) ? QStringLiteral("\n") : QStringLiteral("字"));
        break;
    }
    case 3: { // Backspace
        if (!note.isEmpty())
            out.remove(random.below(int(note.size())), 1);
        break;
    }
    case 4: { // a new section at the top, below the head
        const qsizetype at = sections > 0 ? starts[0] : note.size();
        if (at > 0 && !out.endsWith(u'\n') && at == note.size())
            out.append(u'\n');
        out.insert(std::min(at, out.size()), section(random.sectionId(), {QStringLiteral("new %1").arg(step)}));
        break;
    }
    case 5: // a section deleted
        if (sections > 0) {
            const auto [from, to] = anySection();
            out.remove(from, to - from);
        }
        break;
    case 6: // a section moved
        if (sections > 1) {
            const auto [from, to] = anySection();
            QString cut = out.sliced(from, to - from);
            if (!cut.endsWith(u'\n'))
                cut.append(u'\n');
            out.remove(from, to - from);
            const QList<qsizetype> rest = sectionStarts(out);
            out.insert(rest[random.below(int(rest.size()))], cut);
        }
        break;
    case 7: // a repeated id pasted: a copy of a section, edited or not
        if (sections > 0) {
            const auto [from, to] = anySection();
            QString copy = out.sliced(from, to - from);
            if (!copy.endsWith(u'\n'))
                copy.append(u'\n');
            if (random.chance(0.5))
                copy.append(QStringLiteral("changed copy\n"));
            out.insert(starts[random.below(int(starts.size()))], copy);
        }
        break;
    case 8: // the very start
        if (random.chance(0.5) || out.isEmpty())
            out.prepend(QStringLiteral("冒頭"));
        else
            out.remove(0, 1);
        break;
    case 9: // the very end
        if (random.chance(0.5) || out.isEmpty())
            out.append(random.chance(0.5) ? QStringLiteral("末尾") : QStringLiteral("\n"));
        else
            out.chop(1);
        break;
    case 10: // CR LF within a section: its lines are no tear-lines any more
        if (sections > 0) {
            const auto [from, to] = anySection();
            out.replace(from, to - from, note.sliced(from, to - from).replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
        }
        break;
    case 11: { // a stretch cut across sections
        const qsizetype from = random.below(int(note.size()) + 1);
        const qsizetype length = random.below(int(std::min<qsizetype>(note.size() - from, 400)) + 1);
        out.remove(from, length);
        break;
    }
    case 12: // the note emptied (and later filled again), or a large change
        if (random.chance(0.3))
            out.clear();
        else
            out = journal(random, 5 + random.below(40));
        break;
    default: // unchanged
        break;
    }
    return out;
}

struct Side
{
    SyncState state;
    QString lastSeen;
    SyncTest::Seeded keys;
    SyncTest::CountingIds ids;
};

// A remote edit of one section taken in on both sides, as the engine does between polls.
QString applyRemote(Side &side, const QString &note, int step)
{
    const SyncDocument doc = SyncSnapshot::split(note);
    if (doc.sections.isEmpty())
        return note;
    const SyncSection &target = doc.sections[step % doc.sections.size()];
    const auto entry = side.state.shadow.find(target.id);
    if (entry == side.state.shadow.end())
        return note;
    const QString key = step % 2 ? entry->second.orderKey : entry->second.orderKey + "5";
    const DecryptedRecord remote = SyncTest::record(target.id, side.state.maxSeenUpdatedAt + 1000, key,
                                                    target.text + QStringLiteral("remote %1\n").arg(step));
    const auto applied = SyncEngineCore::applyRemote({remote}, doc, side.state);
    return applied ? SyncSnapshot::join(*applied) : note;
}

// The poll that follows the change gives exactly what the whole note's poll gives: the
// same entries queued, the same state, the same repaired note, over random edits.
TEST(SyncPoll, FollowsTheChangeWithTheWholeNotesResult)
{
    int stretches = 0;
    int polls = 0;
    for (quint64 seed = 1; seed <= 12; ++seed) {
        SyncTest::Seeded random(seed);
        SyncPoll poll;
        Side incremental{{}, {}, SyncTest::Seeded(seed * 7), {}};
        Side whole{{}, {}, SyncTest::Seeded(seed * 7), {}};
        QString note = journal(random, 10 + random.below(50));
        if (seed % 3 == 0)
            note.replace(QStringLiteral("\n"), QStringLiteral("\r\n")); // a CR LF note: all head
        for (int step = 0; step < 400; ++step) {
            const qint64 now = kNow + step * 10;
            if (step > 0 && random.chance(0.03)) {
                // The state changed with the note as it was (a merge, a load): the shadow
                // no longer holds what the last poll left, though the note is the same.
                for (Side *side : {&incremental, &whole}) {
                    for (auto &[id, entry] : side->state.shadow) {
                        if (!entry.deleted && id != "head") {
                            entry.orderKey = "1";
                            break;
                        }
                    }
                }
                poll.forgetShadow();
                continue;
            }
            if (step > 0 && random.chance(0.05)) {
                const QString a = applyRemote(incremental, note, step);
                const QString b = applyRemote(whole, note, step);
                ASSERT_EQ(a, b);
                poll.forgetShadow();
                incremental.lastSeen = a;
                whole.lastSeen = b;
                note = a;
                continue;
            }
            // The note read again from the store: characters of its own.
            const QString next = edited(note, random, step);
            const QString stored(next.constData(), next.size());
            const SyncPoll::Result got = poll.take(stored, incremental.lastSeen, incremental.state, now,
                                                   incremental.ids.generator(), incremental.keys.suffixGenerator());
            const SyncPoll::Result want = wholePoll(stored, whole.lastSeen, whole.state, now, whole.ids.generator(),
                                                    whole.keys.suffixGenerator());
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            ASSERT_EQ(got.same, want.same) << where;
            ASSERT_EQ(got.queued, want.queued) << where;
            ASSERT_EQ(incremental.state, whole.state) << where;
            ASSERT_EQ(got.repaired, want.repaired) << where;
            if (got.same) {
                continue;
            }
            ASSERT_EQ(got.content, want.content) << where;
            ++polls;
            stretches += poll.lastTookStretch() ? 1 : 0;
            incremental.lastSeen = got.content;
            whole.lastSeen = want.content;
            note = got.content;
            if (random.chance(0.3)) { // a push accepted
                incremental.state.outbox.clear();
                whole.state.outbox.clear();
            }
        }
    }
    // Most polls went the stretch's way; the test would mean little otherwise.
    EXPECT_GT(stretches, polls / 2) << stretches << " of " << polls;
}

// What the poll looks at after an edit inside one section of a long note: that section.
TEST(SyncPoll, AnEditInOneSectionTakesThatSectionOnly)
{
    SyncTest::Seeded random(5);
    const QString note = journal(random, 200);
    SyncPoll poll;
    SyncState state;
    const SyncPoll::Result first = poll.take(note, QString(), state, kNow, {}, random.suffixGenerator());
    ASSERT_EQ(first.queued.size(), 201);
    EXPECT_FALSE(poll.lastTookStretch());

    const QList<qsizetype> starts = sectionStarts(note);
    QString typed = note;
    typed.insert(starts[100] + 60, QStringLiteral("字"));
    SyncIncrementalCut cut;
    cut.cut(note);
    const SyncIncrementalCut::Outcome outcome = cut.cut(typed);
    EXPECT_EQ(outcome.kind, SyncIncrementalCut::Kind::Stretch);
    EXPECT_EQ(outcome.first, 101);
    EXPECT_EQ(outcome.oldEnd, 102);
    EXPECT_EQ(outcome.newEnd, 102);

    const SyncPoll::Result second = poll.take(typed, first.content, state, kNow + 1, {}, random.suffixGenerator());
    EXPECT_TRUE(poll.lastTookStretch());
    ASSERT_EQ(second.queued.size(), 1);
    EXPECT_EQ(second.queued[0].id, SyncSnapshot::split(typed).sections[100].id);
    EXPECT_TRUE(poll.take(QString(typed.constData(), typed.size()), second.content, state, kNow + 2, {}).same);
}

// Remote records of the kinds another device and the relay send, made from the note and the
// state as they stand: edits (newer and older than the version held here), new sections
// (some with a key another section holds), deletions, moves, the head, ids the note does not
// hold, repeats of one id, texts that cut into other sections than the record's.
QList<DecryptedRecord> remoteRecords(SyncTest::Seeded &random, const QString &note, const SyncState &state, int step)
{
    const SyncDocument doc = SyncSnapshot::split(note);
    QStringList keys;
    for (const auto &[id, entry] : state.shadow)
        keys.append(entry.orderKey);
    auto anyKey = [&]() -> QString {
        if (keys.isEmpty() || random.chance(0.1))
            return QStringLiteral("V");
        const QString key = keys[random.below(int(keys.size()))];
        // The very key of another record (the id breaks the tie), or one beside it.
        return random.chance(0.3) ? key : key + (random.chance(0.5) ? QStringLiteral("m") : QStringLiteral("0z"));
    };
    // Mostly sections of the note; sometimes ids the shadow holds as deleted, or unknown ones.
    QStringList ids;
    for (const SyncSection &s : doc.sections)
        ids.append(s.id);
    for (const OutboxEntry &e : state.outbox)
        ids.append(e.id); // unsent here: conflicts
    for (const auto &[id, entry] : state.shadow) {
        if (entry.deleted && random.chance(0.2))
            ids.append(id);
    }
    const qint64 newer = state.maxSeenUpdatedAt + 1 + random.below(50);
    QList<DecryptedRecord> records;
    const int count = 1 + (random.chance(0.3) ? random.below(4) : 0);
    for (int k = 0; k < count; ++k) {
        const qint64 stamp = random.chance(0.8) ? newer + k : std::max<qint64>(1, state.maxSeenUpdatedAt - random.below(40));
        const int kind = random.below(11);
        if (kind <= 1 || ids.isEmpty()) { // a new section
            const QString id = random.sectionId();
            QString text = SyncTest::section(id, {QStringLiteral("remote new %1").arg(step)});
            records.append(SyncTest::record(id, stamp, anyKey(), text));
            continue;
        }
        const QString id = ids[random.below(int(ids.size()))];
        const auto shadow = state.shadow.find(id);
        const QString key = shadow != state.shadow.end() ? shadow->second.orderKey : anyKey();
        const auto local = std::find_if(doc.sections.cbegin(), doc.sections.cend(),
                                        [&](const SyncSection &s) { return s.id == id; });
        const QString text = local != doc.sections.cend() ? local->text : SyncTest::section(id, {"gone"});
        switch (kind) {
        case 2: // a deletion
            records.append(SyncTest::record(id, stamp, key, QString(), true));
            break;
        case 3: // a move
            records.append(SyncTest::record(id, stamp, anyKey(), text));
            break;
        case 4: // the head
            records.append(SyncTest::record(QStringLiteral("head"), stamp, QStringLiteral("0"),
                                            doc.head + QStringLiteral("remote head %1\n").arg(step)));
            break;
        case 5: // the same text again
            records.append(SyncTest::record(id, stamp, key, text));
            break;
        case 7: // a text that cuts otherwise: its lines in CR LF, or a second section inside
            records.append(SyncTest::record(
                id, stamp, key,
                random.chance(0.5) ? QString(text).replace(QStringLiteral("\n"), QStringLiteral("\r\n"))
                                   : text + SyncTest::section(random.sectionId(), {QStringLiteral("inside %1").arg(step)})));
            break;
        case 6: // one id twice in one batch
            records.append(SyncTest::record(id, stamp, key, text + QStringLiteral("first\n")));
            records.append(SyncTest::record(id, stamp + 1, anyKey(), text + QStringLiteral("second\n")));
            break;
        default: // an edit
            records.append(SyncTest::record(id, stamp, key, text + QStringLiteral("remote %1\n").arg(step)));
            break;
        }
    }
    return records;
}

// What a device keeps beside its state for remote applies (the merge bases).
struct Bases
{
    QHash<QString, QString> agreed;
    QHash<QString, QString> replaced;

    SyncEngineCore::RemoteApplyContext context(qint64 now) const
    {
        return {[this](const QString &id) { return agreed.contains(id) ? std::optional(agreed[id]) : std::nullopt; },
                now,
                [this](const QString &id) { return replaced.contains(id) ? std::optional(replaced[id]) : std::nullopt; }};
    }
    void take(const SyncEngineCore::RemoteApplyEffects &effects)
    {
        agreed.insert(effects.agreed);
        replaced.insert(effects.mergedUnseen);
    }
};

// A remote apply that looks at the records' sections only (after a poll left the shadow in
// line with the note) gives exactly what the whole note's apply gives: the note, the state,
// what it queued, agreed and merged, over random local edits and remote records.
TEST(SyncRemoteApply, FollowsTheChangeWithTheWholeNotesResult)
{
    int followed = 0;
    int applies = 0;
    for (quint64 seed = 1; seed <= 12; ++seed) {
        SyncTest::Seeded random(seed);
        SyncPoll poll;
        Side incremental{{}, {}, SyncTest::Seeded(seed * 7), {}};
        Side whole{{}, {}, SyncTest::Seeded(seed * 7), {}};
        Bases incrementalBases;
        Bases wholeBases;
        QString note = journal(random, 5 + random.below(40));
        if (seed % 4 == 0)
            note.replace(QStringLiteral("\n"), QStringLiteral("\r\n")); // a CR LF note: all head
        if (seed % 6 == 5)
            note.clear(); // an empty note, filled by remote records
        auto pollBoth = [&](const QString &next, qint64 now, const std::string &where) {
            const QString stored(next.constData(), next.size());
            const SyncPoll::Result got = poll.take(stored, incremental.lastSeen, incremental.state, now,
                                                   incremental.ids.generator(), incremental.keys.suffixGenerator());
            const SyncPoll::Result want = wholePoll(stored, whole.lastSeen, whole.state, now, whole.ids.generator(),
                                                    whole.keys.suffixGenerator());
            ASSERT_EQ(got.queued, want.queued) << where;
            ASSERT_EQ(incremental.state, whole.state) << where;
            ASSERT_EQ(got.content, want.content) << where;
            if (got.same)
                return;
            incremental.lastSeen = got.content;
            whole.lastSeen = want.content;
            note = got.content;
        };
        for (int step = 0; step < 300; ++step) {
            const qint64 now = kNow + step * 10;
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            if (random.chance(0.4)) {
                ASSERT_NO_FATAL_FAILURE(pollBoth(edited(note, random, step), now, where));
                if (random.chance(0.2)) { // a push accepted
                    incremental.state.outbox.clear();
                    whole.state.outbox.clear();
                }
                continue;
            }
            // The engine polls the note before it applies; sometimes the note changed
            // since and the apply meets sections the shadow has not seen.
            if (random.chance(0.8))
                ASSERT_NO_FATAL_FAILURE(pollBoth(note, now, where));
            else if (random.chance(0.5))
                note = edited(note, random, step);
            const QList<DecryptedRecord> records = remoteRecords(random, note, whole.state, step);
            const auto origin = SyncEngineCore::RemoteOrigin(random.below(3));

            const SyncDocument &cut = poll.cut(note);
            SyncEngineCore::RemoteApplyContext context = incrementalBases.context(now);
            context.noteFollowsShadow = poll.followsShadow();
            SyncEngineCore::RemoteApplyEffects gotEffects;
            const auto got = SyncEngineCore::applyRemote(records, cut, incremental.state, origin, context, &gotEffects);
            SyncEngineCore::RemoteApplyEffects wantEffects;
            const auto want = SyncEngineCore::applyRemote(records, SyncSnapshot::split(note), whole.state, origin,
                                                          wholeBases.context(now), &wantEffects);
            ASSERT_EQ(got, want) << where;
            ASSERT_EQ(incremental.state, whole.state) << where;
            ASSERT_EQ(gotEffects.queued, wantEffects.queued) << where;
            ASSERT_EQ(gotEffects.agreed, wantEffects.agreed) << where;
            ASSERT_EQ(gotEffects.mergedUnseen, wantEffects.mergedUnseen) << where;
            incrementalBases.take(gotEffects);
            wholeBases.take(wantEffects);
            ++applies;
            followed += gotEffects.followedTheChange ? 1 : 0;
            if (!gotEffects.noteStillFollowsShadow)
                poll.forgetShadow();
            if (got) {
                note = SyncSnapshot::join(*got);
                incremental.lastSeen = note;
                whole.lastSeen = note;
                if (gotEffects.noteStillFollowsShadow) {
                    SyncState again = whole.state;
                    // What the next poll may take for granted.
                    ASSERT_TRUE(SyncEngineCore::diff(*got, again, "mac-1", now).isEmpty()) << where;
                    poll.followApplied(note, *got);
                }
            }
        }
    }
    // Most applies looked at the records' sections only; the test would mean little otherwise.
    EXPECT_GT(followed, applies / 2) << followed << " of " << applies;
}

} // namespace
