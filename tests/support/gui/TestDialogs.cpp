/*
 * Stands in for the program's dialogs: construction installs this object and keeps the previous
 * one for the destructor to restore, so nested instances must end in reverse order. Both choosers
 * record their arguments, then take an answer from one shared queue.
 */
#include "tests/support/gui/TestDialogs.h"

TTestDialogs::TTestDialogs() : FPrevious(SetDialogs(this)) {}

TTestDialogs::~TTestDialogs()
{
    SetDialogs(FPrevious);
}

void TTestDialogs::ShowMessage(QWidget* /*parent*/, const QString& text)
{
    Messages.push_back(text);
}

std::optional<QString> TTestDialogs::ChooseFile(QWidget* /*parent*/, const QString& folder, const QString& fileName,
                                                const QString& /*filter*/)
{
    Opened.emplace_back(folder, fileName);
    return NextAnswer();
}

std::optional<QString> TTestDialogs::ChooseFolder(QWidget* /*parent*/, const QString& title, const QString& root)
{
    Opened.emplace_back(title, root);
    return NextAnswer();
}

std::optional<QString> TTestDialogs::NextAnswer()
{
    if (Answers.empty())
        return std::nullopt;
    const QString answer = Answers.front();
    Answers.pop_front();
    // An empty answer is used up too, so {"", "a"} cancels one chooser and answers the next with
    // "a".
    if (answer.isEmpty())
        return std::nullopt;
    return answer;
}
