#pragma once

// What becomes of a transfer whose destination exists: the person's answer turned into a
// plan, with an answer given "for all" remembered for the rest of a job.

#include "base/connectiontypes.h"

#include <functional>
#include <optional>

namespace tarnwick {

// Asks the person what to do with an existing destination; waits for the answer.
using OverwriteAsker = std::function<OverwriteAnswer(const OverwriteQuestion &question)>;
// Whether something exists at a path on the destination's side.
using NameTaken = std::function<bool(const QString &path)>;

struct ExistingFilePlan {
    enum class Action { Replace, Resume, Skip, NewName, Stop };
    Action action = Action::Stop;
    QString destination;  // for NewName
};

// "report.pdf" with number 2 becomes "report (2).pdf"; a name without an extension, or one
// whose only dot leads it (".bashrc"), gets the number at its end.
QString keepBothName(const QString &path, int number);

// The plan an answer gives for this question.
ExistingFilePlan planFor(const OverwriteAnswer &answer, const OverwriteQuestion &question, const NameTaken &nameTaken);

// Asks about each existing destination of a job, unless an earlier answer was for all.
class OverwriteQuestions
{
public:
    void setAsker(OverwriteAsker ask) { m_ask = std::move(ask); }
    ExistingFilePlan decide(const OverwriteQuestion &question, const NameTaken &nameTaken);

private:
    OverwriteAsker m_ask;
    std::optional<OverwriteAnswer> m_forAll;
};

} // namespace tarnwick
