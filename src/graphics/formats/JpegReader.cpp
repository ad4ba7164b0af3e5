// JPEG through libjpeg-turbo directly: rows are decoded straight into the working bitmap
// (blue, green, red), CMYK and YCCK are converted here, the EXIF orientation is applied
// and an embedded ICC profile (RGB, grey or CMYK) is converted to sRGB.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/PartialPicture.h"
#include "graphics/formats/JpegDecoder.h"
#include "graphics/color/ColorManagement.h"
#include "graphics/formats/ReaderSupport.h"
#include "graphics/formats/Readers.h"
#include "graphics/formats/RowSource.h"
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace {
// A progressive file may hold any number of scans, each a pass over the whole picture;
// hostile files use that to take minutes. Real encoders write about ten.
constexpr int kMaxScans = 500;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool tooManyScans = false;
    // Where the data ran out, when it did: the output row, or for a picture read whole
    // before output (progressive), the scan and its complete rows of blocks.
    bool cut = false;
    bool multipleScans = false;
    JDIMENSION cutRow = 0;
    int cutScan = 0;
    JDIMENSION cutBlockRow = 0;
};

void OnError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Corrupt-data warnings are what libjpeg recovers from; only the end of the data (a cut
// file, shown grey below the cut) is kept, to be told.
void OnMessage(j_common_ptr cinfo, int level)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level != -1 || err->pub.msg_code != JWRN_JPEG_EOF || err->cut)
        return;
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    err->cut = true;
    err->cutRow = d->output_scanline;
    err->cutScan = d->input_scan_number;
    err->cutBlockRow = d->input_iMCU_row;
}

void OnProgress(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->progressive_mode && d->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        err->tooManyScans = true;
        std::longjmp(err->jump, 1);
    }
}

} // namespace

// Everything the decoder touches after setjmp lives here, on the heap, so nothing the
// longjmp skips has a destructor to run and no local changes after setjmp.
struct JpegState {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    bool created = false;
    bool cmyk = false;
    int orientation = 1;
    std::vector<JSAMPLE> cmykRows;
    std::vector<JSAMPROW> rows;
    QByteArray icc;
    color::SharedTransform cmykToSrgb; // from an embedded CMYK profile
    ~JpegState()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

namespace {
QString ErrorText(const JpegState& s)
{
    if (s.err.tooManyScans)
        return QStringLiteral("Image JPEG incorrecte : plus de %1 passes progressives").arg(kMaxScans);
    switch (s.err.pub.msg_code) {
    case JERR_NO_SOI:
    case JERR_INPUT_EMPTY:
        return QStringLiteral("Image JPEG incorrecte : ce n'est pas un fichier JPEG");
    case JERR_BAD_PRECISION:
        return QStringLiteral("Image JPEG de %1 bits par composante : seules les images de 8 bits sont prises en charge")
            .arg(s.cinfo.data_precision);
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
        return QStringLiteral("Image JPEG trop grande pour la mémoire disponible");
    default:
        return QStringLiteral("Image JPEG incorrecte ou endommagée");
    }
}

// The rows that have data in a file whose data ran out: all of them when a scan after the
// first was cut (a progressive picture lacking only detail), the rows of
// blocks the first scan completed for a picture read whole before output, else the rows
// given before the cut. A sequential decoder reads ahead in its last band, so a file that
// lacks only its end marker counts as whole there.
int CutRows(j_decompress_ptr cinfo, const ErrorManager& err)
{
    const int height = int(cinfo->output_height);
    const int band = cinfo->max_v_samp_factor * cinfo->min_DCT_scaled_size; // output rows, after any scaling
    if (err.multipleScans) {
        if (err.cutScan > 1)
            return height;
        return int(std::min<std::int64_t>(std::int64_t(err.cutBlockRow) * band, height));
    }
    return int(err.cutRow) + band >= height ? height : int(err.cutRow);
}

int OrientationOf(const jpeg_decompress_struct& cinfo)
{
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1)
            if (const int o = ExifOrientation(m->data, m->data_length))
                return o;
    return 1;
}

// CMYK as Adobe writes it, with every value inverted (which is how nearly every CMYK
// JPEG in the wild is stored), onto blue, green, red.
void CmykRowToBgr(const JSAMPLE* s, std::uint8_t* d, JDIMENSION width)
{
    for (JDIMENSION x = 0; x < width; ++x, s += 4, d += 3) {
        const int k = s[3];
        d[0] = std::uint8_t((s[2] * k + 127) / 255);
        d[1] = std::uint8_t((s[1] * k + 127) / 255);
        d[2] = std::uint8_t((s[0] * k + 127) / 255);
    }
}
} // namespace

TJpegDecoder::TJpegDecoder(const QByteArray& data, int previewSide) : data_(data), s_(std::make_unique<JpegState>())
{
    if (data_.size() < 4 || std::uint8_t(data_[0]) != 0xFF || std::uint8_t(data_[1]) != 0xD8)
        throw EInvalidGraphic(QStringLiteral("Image JPEG incorrecte : ce n'est pas un fichier JPEG"));
    JpegState& s = *s_;
    jpeg_decompress_struct& cinfo = s.cinfo;
    cinfo.err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = OnError;
    s.err.pub.emit_message = OnMessage;
    if (setjmp(s.err.jump))
        throw EInvalidGraphic(ErrorText(s));

    jpeg_create_decompress(&cinfo);
    s.created = true;
    s.progress.progress_monitor = OnProgress;
    cinfo.progress = &s.progress;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data_.constData()), static_cast<unsigned long>(data_.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);

    CheckPictureSize(cinfo.image_width, cinfo.image_height);
    // Plausibility before allocation: every 8 x 8 block of the fullest component costs at
    // least one bit (its DC difference's Huffman code) in the first scan that reaches it.
    // Arithmetic coding can go below a bit and is left unchecked; it is rare.
    const std::uint64_t blocks = std::uint64_t((cinfo.image_width + 7) / 8) * ((cinfo.image_height + 7) / 8);
    const std::uint64_t left = cinfo.src->bytes_in_buffer;
    if (!cinfo.arith_code && left * 8 < blocks)
        throw EInvalidGraphic(QStringLiteral("Image JPEG incorrecte : %1")
                                  .arg(DataCannotFillText(left, cinfo.image_width, cinfo.image_height)));
    s.cmyk = cinfo.num_components == 4;
    if (cinfo.num_components == 1 || cinfo.num_components == 3) {
        cinfo.out_color_space = JCS_EXT_BGR;
    } else if (s.cmyk && (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)) {
        cinfo.out_color_space = JCS_CMYK;
    } else {
        throw EInvalidGraphic(QStringLiteral("Image JPEG incorrecte : %1 composantes de couleur non prises en charge")
                                  .arg(cinfo.num_components));
    }
    // No more working memory than a full-size progressive picture needs: coefficients
    // of two bytes per sample and component, plus room for the tables.
    cinfo.mem->max_memory_to_use = long(std::min<std::int64_t>(
        std::int64_t(cinfo.image_width) * cinfo.image_height * cinfo.num_components * 4 + (64 << 20),
        std::int64_t(LONG_MAX)));

    JOCTET* iccData = nullptr;
    unsigned int iccLength = 0;
    if (jpeg_read_icc_profile(&cinfo, &iccData, &iccLength) && iccData) {
        s.icc = QByteArray(reinterpret_cast<const char*>(iccData), qsizetype(iccLength));
        std::free(iccData);
    }
    // With an Adobe marker the inks are stored inverted (255 = no ink); lcms2 is given the
    // profile's own convention.
    if (s.cmyk)
        s.cmykToSrgb = color::IccToSrgb(s.icc, cinfo.saw_Adobe_marker ? color::Source::CmykInverted : color::Source::Cmyk);
    s.orientation = OrientationOf(cinfo);

    const JDIMENSION longer = std::max(cinfo.image_width, cinfo.image_height);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    while (previewSide > 0 && cinfo.scale_denom < 8 && longer / (cinfo.scale_denom * 2) >= JDIMENSION(previewSide))
        cinfo.scale_denom *= 2;
    if (cinfo.scale_denom > 1) {
        // A preview: the quick inverse transform and plain chroma upsampling are enough.
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
    }
    s.err.multipleScans = jpeg_has_multiple_scans(&cinfo);
    jpeg_start_decompress(&cinfo);
    CheckPictureSize(cinfo.output_width, cinfo.output_height);
    // A picture read whole before output and cut before its first row of blocks: nothing.
    if (s.err.cut && CutRows(&cinfo, s.err) == 0)
        NotePartialPicture(0, int(cinfo.output_height));
}

TJpegDecoder::~TJpegDecoder() = default;

int TJpegDecoder::Width() const
{
    return int(s_->cinfo.output_width);
}

int TJpegDecoder::Height() const
{
    return int(s_->cinfo.output_height);
}

bool TJpegDecoder::RowsAreFinal() const
{
    return !NeedsTurn() && (s_->cmyk || !color::IccNeedsConversion(s_->icc));
}

void TJpegDecoder::DecodeRows(TBitmap& target, const std::function<void(int)>& rowsDone)
{
    if (target.Width() != Width() || target.Height() != Height() || target.PixelFormat() != TPixelFormat::pf24bit)
        throw ERangeError(QStringLiteral("Bitmap de taille incorrecte pour l'image JPEG"));
    const int batch = std::max(1, s_->cinfo.rec_outbuf_height);
    for (int y = 0; y < Height();) {
        const int n = std::min(batch, Height() - y);
        ReadRows([&](int row) { return target.ScanLine(row); }, n);
        y += n;
        if (rowsDone)
            rowsDone(y);
    }
}

void TJpegDecoder::ReadRows(const std::function<std::uint8_t*(int)>& rowAt, int count)
{
    JpegState& s = *s_;
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (setjmp(s.err.jump))
        throw EInvalidGraphic(ErrorText(s));
    const int batch = std::max(1, cinfo.rec_outbuf_height);
    s.rows.resize(std::size_t(batch));
    if (s.cmyk)
        s.cmykRows.resize(std::size_t(cinfo.output_width) * 4 * std::size_t(batch));
    const JDIMENSION end = std::min<JDIMENSION>(cinfo.output_height, cinfo.output_scanline + JDIMENSION(std::max(0, count)));
    while (cinfo.output_scanline < end) {
        const JDIMENSION first = cinfo.output_scanline;
        const int n = int(std::min<JDIMENSION>(JDIMENSION(batch), end - first));
        for (int i = 0; i < n; ++i)
            s.rows[std::size_t(i)] = s.cmyk ? s.cmykRows.data() + std::size_t(i) * cinfo.output_width * 4
                                            : rowAt(int(first) + i);
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, s.rows.data(), JDIMENSION(n));
        if (got == 0)
            break; // suspended without data: cannot happen with a memory source
        if (s.cmyk)
            for (JDIMENSION i = 0; i < got; ++i) {
                if (s.cmykToSrgb)
                    color::ConvertRow(*s.cmykToSrgb, s.rows[i], rowAt(int(first + i)), int(cinfo.output_width));
                else
                    CmykRowToBgr(s.rows[i], rowAt(int(first + i)), cinfo.output_width);
            }
    }
    if (cinfo.output_scanline < cinfo.output_height)
        return;
    // The rest of the file (trailing markers, garbage after the last scan) is not needed.
    jpeg_abort_decompress(&cinfo);
    if (s.err.cut) {
        const int rows = CutRows(&cinfo, s.err);
        if (rows < Height() || s.err.multipleScans)
            NotePartialPicture(rows, Height());
    }
}

bool TJpegDecoder::NeedsTurn() const
{
    return s_->orientation > 1 && s_->orientation <= 8;
}

color::SharedTransform TJpegDecoder::Transform() const
{
    // CMYK rows come out of ReadRows converted already.
    return s_->cmyk ? nullptr : color::IccToSrgb(s_->icc);
}

void TJpegDecoder::Finish(TBitmap& bitmap)
{
    if (!s_->cmyk)
        color::ConvertIccToSrgb(bitmap, s_->icc);
    Turn(bitmap);
}

void TJpegDecoder::Turn(TBitmap& bitmap)
{
    ApplyOrientation(bitmap, s_->orientation);
}

void TJpegDecoder::DecodeConverted(TBitmap& target)
{
    // Bands are converted on other threads while libjpeg decodes the next ones; the
    // conversion is declared after the bitmap, so a throw stops its workers first.
    color::TOverlappedConversion conversion(target, Transform());
    DecodeRows(target, [&](int rows) { conversion.RowsReady(rows); });
    conversion.Finish();
    Turn(target);
}

namespace {
std::unique_ptr<TGraphic> DecodeJpeg(const QByteArray& data, int previewSide)
{
    TJpegDecoder decoder(data, previewSide);
    auto bitmap = std::make_unique<TBitmap>(decoder.Width(), decoder.Height());
    decoder.DecodeConverted(*bitmap);
    return bitmap;
}
} // namespace

std::unique_ptr<TGraphic> ReadJpeg(const QByteArray& data)
{
    return DecodeJpeg(data, 0);
}

std::unique_ptr<TGraphic> ReadJpegAtLeast(const QByteArray& data, int minSide)
{
    return DecodeJpeg(data, std::max(1, minSide));
}

namespace {
// Rows as they come out of the decoder; a turned picture is read whole instead.
class JpegRows final : public TRowSource {
public:
    explicit JpegRows(const QByteArray& data) : decoder_(data) {}
    int Width() const override { return decoder_.Width(); }
    int Height() const override { return decoder_.Height(); }
    void ReadRows(TBitmap& band, int count) override
    {
        const int first = next_;
        decoder_.ReadRows([&](int y) { return band.ScanLine(y - first); }, count);
        next_ += count;
    }
    color::SharedTransform Transform() const override { return decoder_.Transform(); }
    bool Streams() const { return !decoder_.NeedsTurn(); }

private:
    TJpegDecoder decoder_;
    int next_ = 0;
};
} // namespace

std::unique_ptr<TRowSource> OpenJpegRows(std::unique_ptr<QFile> file)
{
    // The decoder reads from memory: the file is taken whole.
    const QByteArray data = file->readAll();
    if (file->error() != QFileDevice::NoError)
        throw ECorvandelError(QStringLiteral("Impossible de lire le fichier %1").arg(file->fileName()));
    return IfStreaming(std::make_unique<JpegRows>(data));
}
