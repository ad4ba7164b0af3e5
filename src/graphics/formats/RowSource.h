#pragma once
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/color/ColorManagement.h"
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>
#include <type_traits>

// A picture handed out top to bottom, for consumers that work on bands of rows while the
// file is still being read (the converter). The header is read and checked up front with
// the reader's own checks and texts; the rows are then exactly those the reader gives the
// whole picture, before its colour conversion.
class TRowSource {
public:
    virtual ~TRowSource() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Writes the next `count` rows into rows 0 .. count-1 of band (24-bit, the source's
    // width). Rows a cut file never reached are white, as in the whole picture, and the cut
    // is noted (NotePartialPicture) on the calling thread, as the reader notes it. Throws
    // EInvalidGraphic, without the file's name.
    virtual void ReadRows(TBitmap& band, int count) = 0;
    // What the rows still go through to become sRGB; null when nothing.
    virtual color::SharedTransform Transform() const { return nullptr; }
};

// The rows of a picture already in memory (read whole, turned, ...).
class TBitmapRowSource final : public TRowSource {
public:
    explicit TBitmapRowSource(TBitmap bitmap) : bitmap_(std::move(bitmap)) {}
    int Width() const override { return bitmap_.Width(); }
    int Height() const override { return bitmap_.Height(); }
    void ReadRows(TBitmap& band, int count) override;

private:
    TBitmap bitmap_;
    int next_ = 0;
};

// A file mapped into memory for a reader that takes its bytes whole: pages are read as the
// reader touches them, and those it is done with can be given back. A file shortened while
// it is mapped does not bring the process down: the pages it lost read as zeros, and
// Intact() says so from then on.
class TMappedFile {
public:
    // Reads the file whole where it cannot be mapped; throws ECorvandelError when it cannot
    // be read.
    explicit TMappedFile(std::unique_ptr<QFile> file);
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;
    // The file's bytes, without a copy; valid while this lives.
    const QByteArray& Bytes() const { return bytes_; }
    const std::uint8_t* Data() const { return reinterpret_cast<const std::uint8_t*>(bytes_.constData()); }
    // How much a pass over the file reads between two releases: a few calls, little held.
    static constexpr std::ptrdiff_t kReleaseStep = std::ptrdiff_t(8) << 20;
    // Drops the pages wholly inside [offset, offset + length) from memory (they would be
    // read again if touched).
    void Release(std::size_t offset, std::size_t length) const;
    void Release(const std::uint8_t* begin, const std::uint8_t* end) const
    {
        Release(std::size_t(begin - Data()), std::size_t(end - begin));
    }
    // False once a read met a page the file no longer has: what was read from it is zeros.
    bool Intact() const;
    // What read() gives, the reader's truncation failure instead when the file was shortened
    // under the mapping while it ran: zeros where the data was may have failed otherwise.
    template <class Read>
    auto Checked(Read&& read, void (*truncated)()) const -> decltype(read())
    {
        try {
            if constexpr (std::is_void_v<decltype(read())>) {
                read();
                if (!Intact())
                    truncated();
            } else {
                auto result = read();
                if (!Intact())
                    truncated();
                return result;
            }
        } catch (const EInvalidGraphic&) {
            if (!Intact())
                truncated();
            throw;
        }
    }

private:
    std::unique_ptr<QFile> file_;
    QByteArray bytes_;
    bool mapped_ = false;
    int guard_ = -1; // the slot watching the mapping, or -1
};

// The file's rows when its format and layout can be read top to bottom, or nullptr when
// they cannot (the caller then reads the picture whole). Throws what loading the file
// throws for a file it refuses (EInvalidGraphic with the file's name in front).
std::unique_ptr<TRowSource> OpenRowSource(const QString& fileName);

// The source, or nullptr when its layout does not stream (Rows::Streams()).
template <class Rows>
std::unique_ptr<TRowSource> IfStreaming(std::unique_ptr<Rows> rows)
{
    if (!rows->Streams())
        return nullptr;
    return rows;
}

// One reader each, on the opened file; nullptr for a layout read whole. They read the file
// as they go where the format allows.
std::unique_ptr<TRowSource> OpenJpegRows(std::unique_ptr<QFile> file);
std::unique_ptr<TRowSource> OpenPngRows(std::unique_ptr<QFile> file);
std::unique_ptr<TRowSource> OpenTiffRows(std::unique_ptr<QFile> file);
std::unique_ptr<TRowSource> OpenBmpRows(std::unique_ptr<QFile> file);
std::unique_ptr<TRowSource> OpenPsdRows(std::unique_ptr<QFile> file);
std::unique_ptr<TRowSource> OpenPcxRows(std::unique_ptr<QFile> file);
std::unique_ptr<TRowSource> OpenTgaRows(std::unique_ptr<QFile> file);
