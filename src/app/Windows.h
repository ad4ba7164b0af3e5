#pragma once
#include "about/Propos.h"
#include "app/Informations.h"
#include "app/Principal.h"
#include "compare/Comparison.h"
#include "printing/ImpressionImage.h"
#include "rotations/Rotations.h"

// The program's windows by their instance names, set while TStartupWindows exists. No window
// reaches another through them: each is handed what it uses.
extern TPrincipalForm* PrincipalForm;
extern TInformationForm* InformationForm;
extern TProposForm* ProposForm;
extern TRotateForm* RotateForm;
extern TQuickReportImage* QuickReportImage;

// The five windows of the program, then the comparison window, built in this order (the main
// window first) and alive as long as this object. The main window is handed the others before
// they are built: it only keeps them, and uses them when a command runs.
class TStartupWindows {
    // Sets the instance names before any window is built, clears them after the last is gone.
    struct Names {
        explicit Names(TStartupWindows& windows);
        ~Names();
    } names_;

public:
    explicit TStartupWindows(TMessageAnswerer& messages = PersonAnswersMessages(),
                             TFileDialogAnswerer& files = PersonChoosesFiles(), int reportPpi = 0);

    TPrincipalForm principal;
    TInformationForm information;
    TProposForm propos;
    TRotateForm rotate;
    TQuickReportImage report;
    // Not one of the five: the full-size comparison, a window of the desktop of its own.
    TComparisonForm comparison;
};
