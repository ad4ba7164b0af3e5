#pragma once
#include <QString>
#include <stdexcept>

// Every error the program shows carries its French text; the general error report displays it.
class ECorvandelError : public std::runtime_error {
public:
    explicit ECorvandelError(const QString& message)
        : std::runtime_error(message.toStdString()), text_(message) {}
    const QString& Text() const { return text_; }

private:
    QString text_;
};

// A file whose extension has no reader, or whose data a reader rejects.
class EInvalidGraphic : public ECorvandelError {
public:
    using ECorvandelError::ECorvandelError;
};

// A cut file opened in part: the picture is there, and the user is told what is missing.
class EPartialPicture : public ECorvandelError {
public:
    using ECorvandelError::ECorvandelError;
};

// A row index outside the bitmap.
class ERangeError : public ECorvandelError {
public:
    using ECorvandelError::ECorvandelError;
};

// A file that cannot be created or written.
class EFCreateError : public ECorvandelError {
public:
    using ECorvandelError::ECorvandelError;
};

class EClipboardError : public ECorvandelError {
public:
    using ECorvandelError::ECorvandelError;
};
