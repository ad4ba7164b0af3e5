#include "controls/ImageAdapter.h"

TImageAdapter::TImageAdapter(QWidget* parent) : TPictureView(parent)
{
    setGeometryDirect(true, true, false);
    picture_.OnChange = [this] {
        HandlePictureChange();
        emit PictureChanged();
    };
}
