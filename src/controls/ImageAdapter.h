#pragma once
#include "controls/PictureView.h"
#include "graphics/Picture.h"

// Shows one picture: natural size, centred, shrunk to fit, stretched or zoomed.
class TImageAdapter : public TPictureView {
    Q_OBJECT
public:
    explicit TImageAdapter(QWidget* parent = nullptr);

    TPicture& Picture() { return picture_; }
    const TPicture& Picture() const { return picture_; }
    // Copies the given picture's content (nullptr empties).
    void setPicture(const TPicture* picture) { picture_.Assign(picture); }

    const TPicture& ShownPicture() const override { return picture_; }

signals:
    // The picture was replaced, changed or emptied (after the view has taken it in).
    void PictureChanged();

private:
    TPicture picture_;
};
