// The commands of the two picture slots: erase, recover, cut, copy, paste and print.
#include "app/Principal.h"
#include "app/Clipboard.h"
#include "app/Informations.h"
#include "controls/ImageAdapter.h"
#include "controls/ImageColorizer.h"
#include "graphics/Bitmap.h"
#include "graphics/Picture.h"
#include "printing/ImpressionImage.h"

bool TPrincipalForm::IsMetafileName(const QString& name)
{
    const QString ext = ExtractFileExt(name);
    return ext == QLatin1String(".WMF") || ext == QLatin1String(".wmf");
}

namespace {
// Copy of one slot: the picture's own clipboard form, or, for a Windows metafile name, a
// bitmap of the picture's size drawn from it.
void CopyToClipboard(const TPicture& picture, const QString& name)
{
    if (picture.Empty()) {
        ClipboardClear();
        return;
    }
    if (TPrincipalForm::IsMetafileName(name)) {
        TBitmap drawn(picture.Width(), picture.Height());
        picture.Graphic()->DrawOnto(drawn, 0, 0);
        ClipboardSetBitmap(drawn);
        return;
    }
    ClipboardSetGraphic(*picture.Graphic());
}
} // namespace

void TPrincipalForm::Image6Click()
{
    Image1->PictureOriginal().Clear();
}

void TPrincipalForm::Image17Click()
{
    Image2->Picture().Clear();
}

void TPrincipalForm::Image32Click()
{
    CopyToClipboard(Image1->PictureAdjusted(), CurrentFileName());
}

void TPrincipalForm::Image9Click()
{
    CopyToClipboard(Image2->Picture(), SaveDialog1.FileName);
}

void TPrincipalForm::Image4Click()
{
    Image32Click();
    Image1->PictureOriginal().Clear();
}

void TPrincipalForm::Image7Click()
{
    Image9Click();
    Image2->Picture().Clear();
}

void TPrincipalForm::Image5Click()
{
    Image1->PictureOriginal().Clear();
    if (auto bitmap = ClipboardBitmap())
        Image1->PictureOriginal().SetGraphic(std::move(bitmap));
}

void TPrincipalForm::Image10Click()
{
    Image2->Picture().Clear();
    if (auto bitmap = ClipboardBitmap())
        Image2->Picture().SetGraphic(std::move(bitmap));
}

void TPrincipalForm::Image26Click()
{
    const TPicture& adjusted = Image1->PictureAdjusted();
    if (adjusted.Empty())
        Image2->Picture().Clear();
    else
        Image2->Picture().Assign(adjusted.Graphic());
}

void TPrincipalForm::PrintPicture(const TPicture& tested, const TPicture& printed)
{
    if (tested.Empty())
        return;
    if (CenteredMessageDlg(PrintQuestion(), mtConfirmation, mbYes | mbNo, 0) != mrYes)
        return;
    report_.SetPicture(printed);
    if (PrintReport)
        PrintReport(report_);
}

void TPrincipalForm::Image14Click()
{
    // The test is on the adjusted picture; what prints is the picture as loaded.
    PrintPicture(Image1->PictureAdjusted(), Image1->PictureOriginal());
}

void TPrincipalForm::Image22Click()
{
    PrintPicture(Image2->Picture(), Image2->Picture());
}
