#include "app/Windows.h"

TPrincipalForm* PrincipalForm = nullptr;
TInformationForm* InformationForm = nullptr;
TProposForm* ProposForm = nullptr;
TRotateForm* RotateForm = nullptr;
TQuickReportImage* QuickReportImage = nullptr;

TStartupWindows::Names::Names(TStartupWindows& windows)
{
    PrincipalForm = &windows.principal;
    InformationForm = &windows.information;
    ProposForm = &windows.propos;
    RotateForm = &windows.rotate;
    QuickReportImage = &windows.report;
}

TStartupWindows::Names::~Names()
{
    PrincipalForm = nullptr;
    InformationForm = nullptr;
    ProposForm = nullptr;
    RotateForm = nullptr;
    QuickReportImage = nullptr;
}

TStartupWindows::TStartupWindows(TMessageAnswerer& messages, TFileDialogAnswerer& files, int reportPpi)
    : names_(*this),
      principal(TPrincipalParts{information, propos, rotate, report, comparison, messages, files}),
      rotate(&principal),
      report(nullptr, reportPpi)
{
    rotate.SaveDialog1.Answerer = &files;
}
