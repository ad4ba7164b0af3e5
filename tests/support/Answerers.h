#pragma once
#include "app/Application.h"
#include "controls/FileDialogs.h"
#include "controls/MessageDialogs.h"
#include <functional>

// The program's seams answered by a test's function instead of a person.
struct TestMessageAnswers final : TMessageAnswerer {
    std::function<int(TMessageDialog& dialog)> answer;
    int Answer(TMessageDialog& dialog) override { return answer ? answer(dialog) : int(mrNo); }
};

struct TestFileAnswers final : TFileDialogAnswerer {
    std::function<QString(QFileDialog& dialog)> answer;
    QString Answer(QFileDialog& dialog) override { return answer ? answer(dialog) : QString(); }
};

struct TestErrorReports final : TErrorReporter {
    std::function<void(const QString& title, const QString& text)> report;
    void Report(const QString& title, const QString& text) override
    {
        if (report)
            report(title, text);
    }
};
