#pragma once
#include <QString>

// A cut file in a format commonly shown in part (JPEG, GIF, TIFF strips) gives the rows
// that were decoded, the rest left blank; its reader notes it here, and whoever asked for
// the file tells the user. A file from which not one row decodes is refused instead.

// Collects what the reads made on this thread report while it lives (scopes nest; the
// innermost one collects).
class TPartialReadScope {
public:
    TPartialReadScope();
    ~TPartialReadScope();
    TPartialReadScope(const TPartialReadScope&) = delete;
    TPartialReadScope& operator=(const TPartialReadScope&) = delete;

    bool Partial() const { return declared_ > 0; }
    int RowsDecoded() const { return decoded_; }
    int RowsDeclared() const { return declared_; }
    // The French warning naming the file, or an empty text when the picture is whole.
    QString Warning(const QString& fileName) const;

    void Note(int decoded, int declared);

private:
    TPartialReadScope* outer_;
    int decoded_ = 0, declared_ = 0;
};

// Called by a reader whose file ended early, after `decoded` of `declared` rows (all of them
// when every row has something but not all its detail). With no row at all it throws
// EInvalidGraphic; otherwise the scope of this thread, if any, records it.
void NotePartialPicture(int decoded, int declared);

// "L'image x est incomplète : ..." for a file cut after `decoded` of `declared` rows.
QString PartialPictureText(const QString& fileName, int decoded, int declared);
