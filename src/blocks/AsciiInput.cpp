/*
 * Folds full-width input-method text to ASCII before a field sees it. install() steers the input
 * method toward Latin input and puts one filter on the field and its line edit. The filter swaps
 * any composition or commit that compatibility normalization changes for a folded copy sent to the
 * same object.
 */
#include "blocks/AsciiInput.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QWidget>

void AsciiInput::install(QWidget *field, Qt::InputMethodHints hints)
{
    auto *filter = new AsciiInput(field);
    const Qt::InputMethodHints all = hints | Qt::ImhLatinOnly | Qt::ImhNoPredictiveText;
    field->setInputMethodHints(all);
    field->installEventFilter(filter);
    if (auto *edit = field->findChild<QLineEdit *>()) {
        edit->setInputMethodHints(all);
        edit->installEventFilter(filter);
    }
}

bool AsciiInput::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::InputMethod || m_forwarding)
        return false;
    auto *ime = static_cast<QInputMethodEvent *>(event);
    const QString preedit = ime->preeditString().normalized(QString::NormalizationForm_KC);
    const QString commit = ime->commitString().normalized(QString::NormalizationForm_KC);
    // Text that normalization leaves unchanged, plain ASCII included, passes through untouched.
    if (preedit == ime->preeditString() && commit == ime->commitString())
        return false;
    // Folding keeps the length of these forms, so the attributes' positions still hold.
    QInputMethodEvent folded(preedit, ime->attributes());
    folded.setCommitString(commit, ime->replacementStart(), ime->replacementLength());
    // The flag lets the folded copy pass this same filter untouched instead of being caught and
    // resent without end.
    m_forwarding = true;
    QCoreApplication::sendEvent(watched, &folded);
    m_forwarding = false;
    return true;
}
