#include "transfer/overwritechoices.h"

namespace tarnwick {

namespace {

// Keep both tries this many numbers before it gives up and skips the file.
constexpr int kMostNumbersTried = 1000;

} // namespace

QString keepBothName(const QString &path, int number)
{
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= nameStart)
        dot = path.size();
    return path.left(dot) + QStringLiteral(" (%1)").arg(number) + path.mid(dot);
}

ExistingFilePlan planFor(const OverwriteAnswer &answer, const OverwriteQuestion &question, const NameTaken &nameTaken)
{
    using Action = ExistingFilePlan::Action;
    if (answer.cancelled)
        return {Action::Stop, {}};
    switch (answer.choice) {
    case OverwriteChoice::Replace:
        return {Action::Replace, {}};
    case OverwriteChoice::ReplaceIfNewer: {
        // Without both dates nothing says the source is newer: the destination stays.
        const bool newer = question.source.modified >= 0 && question.destination.modified >= 0
                           && question.source.modified > question.destination.modified;
        return {newer ? Action::Replace : Action::Skip, {}};
    }
    case OverwriteChoice::Skip:
        return {Action::Skip, {}};
    case OverwriteChoice::KeepBoth:
        for (int number = 1; number <= kMostNumbersTried; ++number) {
            const QString candidate = keepBothName(question.destination.path, number);
            if (!nameTaken || !nameTaken(candidate))
                return {Action::NewName, candidate};
        }
        return {Action::Skip, {}};
    case OverwriteChoice::Resume:
        return {question.resumeOffered ? Action::Resume : Action::Skip, {}};
    }
    return {Action::Stop, {}};
}

ExistingFilePlan OverwriteQuestions::decide(const OverwriteQuestion &question, const NameTaken &nameTaken)
{
    // "Resume" for all cannot serve a destination that is not shorter: that one is asked about.
    const bool forAllFits = m_forAll && (m_forAll->choice != OverwriteChoice::Resume || question.resumeOffered);
    if (forAllFits)
        return planFor(*m_forAll, question, nameTaken);
    if (!m_ask)
        return {ExistingFilePlan::Action::Skip, {}};
    const OverwriteAnswer answer = m_ask(question);
    if (answer.applyToAll && !answer.cancelled)
        m_forAll = answer;
    return planFor(answer, question, nameTaken);
}

} // namespace tarnwick
