// The tag popover on a large note, measured on a shown editor (run with
// QT_QPA_PLATFORM=offscreen):
//
//   tag_editor_bench           generated journals of 1 MB and 5 MB
//   tag_editor_bench FILE...   each Markdown file as it is
//
// Per note: the document's tags read from its tear-line cards (median of 20), the popover
// opened on the top note (session with the other cards' tags, chips, shown), and one tag
// added and then removed through the session (the card write, the suggestions, the chips
// built again), medians of 20. Figures only; nothing is asserted.

#include "BenchNotes.h"

#include "blocks/BlockEditor.h"
#include "blocks/CardActions.h"
#include "editor/Debouncer.h"
#include "editor/EditorHost.h"
#include "editor/EditorText.h"
#include "editor/TextHitTest.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void run(const QString &label, QString note)
{
    std::printf("%s: %.2f MB\n", qPrintable(label), double(note.toUtf8().size()) / 1e6);
    EditorInputs inputs;
    inputs.content.get = [&note] { return note; };
    inputs.content.set = [&note](const QString &text) { note = text; };
    EditorEnvironment environment;
    environment.makeDebouncer = [](int) { return std::make_unique<ManualDebouncer>(); };
    environment.installBlockEditing = [](EditorCoordinator &coordinator, const EditorEnvironment &env) {
        BlockEditor::installOn(coordinator, env);
    };
    EditorHost host(inputs, environment);
    host.resize(800, 900);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host)) {
        std::printf("  window not exposed\n");
        return;
    }
    BlockEditor *blocks = BlockEditor::of(*host.coordinator());
    CardActions *actions = blocks ? CardActions::of(*blocks) : nullptr;
    QTextDocument &document = *host.coordinator()->document();
    const QList<TextRange> tearLines = EditorText::tearLineParagraphRanges(document);
    if (!actions || tearLines.isEmpty()) {
        std::printf("  no tear-line card\n");
        return;
    }

    std::vector<double> reads;
    qsizetype tags = 0;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        tags = TagEditSession::documentTags(&document).size();
        reads.push_back(msSince(start));
    }
    std::printf("  %lld tear-lines, %lld tags\n", static_cast<long long>(tearLines.size()),
                static_cast<long long>(tags));
    std::printf("  document tags       %8.2f ms\n", median(reads));

    const auto opening = Clock::now();
    actions->presentTearLineTagEditor(TextHitTest::cardAt(document, int(tearLines.first().start)),
                                      QRect(100, 100, 600, 26));
    std::printf("  open the popover    %8.2f ms\n", msSince(opening));
    TagEditSession *session = actions->tagEditSession();
    if (!session)
        return;
    std::vector<double> adds;
    std::vector<double> removes;
    for (int i = 0; i < 20; ++i) {
        const QString tag = QStringLiteral("bench%1").arg(i);
        auto start = Clock::now();
        session->apply(session->tags() + QStringList{tag});
        adds.push_back(msSince(start));
        start = Clock::now();
        session->remove(tag);
        removes.push_back(msSince(start));
    }
    std::printf("  add a tag           %8.2f ms\n", median(adds));
    std::printf("  remove a tag        %8.2f ms\n", median(removes));
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return BenchNotes::forEach(QCoreApplication::arguments().mid(1), {1'000'000, 5'000'000}, 7, run);
}
