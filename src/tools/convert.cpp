// corvandel-convert: loads a picture as the open command does, applies settings to the
// adjustable picture in the order given, and writes a JPEG (as the convert command makes
// it) or a binary PPM of the adjusted pixels. It holds the settings in the plain model and
// runs the effect routines itself, so it needs no widget; only metafiles, whose text is
// laid out with the system's fonts, need a GUI application.
#include "effects/Parallel.h"
#include "effects/Settings.h"
#include "effects/TonePipeline.h"
#include "graphics/AtomicFile.h"
#include "graphics/Exceptions.h"
#include "graphics/JPEGImage.h"
#include "graphics/PartialPicture.h"
#include "graphics/Picture.h"
#include "graphics/formats/FormatRegistry.h"
#include "graphics/formats/RowSource.h"
#include "rotations/PictureOps.h"
#include "tools/Batch.h"
#include "tools/ConvertChecks.h"
#include "tools/ExitStatus.h"
#include "tools/QuietMessages.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

namespace {

// What an option does with its value.
enum class Kind {
    Quality, // the JPEG quality
    Tone,    // a tone setting (which: TToneSetting)
    Noise,   // which: 1 for mono noise
    Effect,  // a neighbourhood or texture effect (which: TCacheEffect)
    Picture, // a rotations-dialog operation on the adjusted picture (which: PictureStep::Kind)
    Batch,   // a batch-mode option (which: BatchFlag)
    Help,
};
enum class Value { None, Integer, Gains, Folder, File };

struct Option {
    const char* name;
    Value value;
    const char* help; // printed after the name
    Kind kind;
    int which = 0;
    const char* alias = nullptr;
    const char* note = nullptr; // a line printed after this one
};

// The rotations dialog's operations, run on the adjusted picture after the settings.
struct PictureStep {
    enum Kind { Rotate, Mirror, Flip, Gains } kind;
    TColor gains = 0;
};

constexpr int ToneId(TToneSetting s) { return int(s); }
constexpr int EffectId(TCacheEffect e) { return int(e); }
constexpr int Flag(BatchFlag f) { return int(f); }

const std::vector<Option>& Options()
{
    using S = TToneSetting;
    using E = TCacheEffect;
    using B = BatchFlag;
    static const std::vector<Option> options = {
        {"--quality", Value::Integer, "Q       qualité JPEG 0 à 100 (80 par défaut ; 0 vaut 1)", Kind::Quality},
        {"--brightness", Value::Integer, "N    luminosité, -255 à 255", Kind::Tone, ToneId(S::Brightness)},
        {"--contrast", Value::Integer, "N      contraste, -255 et plus", Kind::Tone, ToneId(S::Contrast)},
        {"--grayscale", Value::None, "       niveaux de gris", Kind::Tone, ToneId(S::GrayScale)},
        {"--lightness", Value::Integer, "N     éclaircissement, 255 au plus", Kind::Tone, ToneId(S::Lightness)},
        {"--darkness", Value::Integer, "N      assombrissement, 255 au plus", Kind::Tone, ToneId(S::Darkness)},
        {"--saturation", Value::Integer, "N    saturation, -255 et plus", Kind::Tone, ToneId(S::Saturation)},
        {"--splitlight", Value::Integer, "N    lumière partagée, 0 à 10 passes", Kind::Tone, ToneId(S::Splitlight)},
        {"--invert", Value::None, "          négatif", Kind::Tone, ToneId(S::Invert)},
        {"--posterize", Value::Integer, "N     postérisation par pas de N", Kind::Tone, ToneId(S::Posterize)},
        {"--solarize", Value::Integer, "N      solarisation, 0 à 255", Kind::Tone, ToneId(S::Solarize)},
        {"--color-noise", Value::Integer, "N   bruit coloré d'amplitude N", Kind::Noise, 0},
        {"--mono-noise", Value::Integer, "N    bruit gris d'amplitude N", Kind::Noise, 1},
        {"--emboss", Value::None, "         relief", Kind::Effect, EffectId(E::Emboss)},
        {"--mosaic", Value::Integer, "N        mosaïque de pavés de N pixels", Kind::Effect, EffectId(E::Mosaic)},
        {"--split-blur", Value::Integer, "N    flou à distance N, 0 à 255", Kind::Effect, EffectId(E::SplitBlur)},
        {"--gaussian-blur", Value::Integer, "N flou gaussien, 0 à 50", Kind::Effect, EffectId(E::GaussianBlur)},
        {"--anti-alias", Value::Integer, "N    anticrénelage, 0 à 50 passes", Kind::Effect, EffectId(E::AntiAlias)},
        {"--trace", Value::Integer, "N         contours, 0 à 10 passes", Kind::Effect, EffectId(E::Trace)},
        {"--tile", Value::Integer, "N          pavage de N copies réduites par côté", Kind::Effect, EffectId(E::Tile)},
        {"--rotate", Value::None, "         quart de tour dans le sens des aiguilles d'une montre (répétable)",
         Kind::Picture, PictureStep::Rotate},
        {"--mirror", Value::None, "         miroir gauche-droite", Kind::Picture, PictureStep::Mirror},
        {"--flip", Value::None, "           retournement haut-bas", Kind::Picture, PictureStep::Flip},
        {"--gains", Value::Gains, "R,G,B     gains des canaux rouge, vert, bleu, 0 à 255 (255 : inchangé)", Kind::Picture,
         PictureStep::Gains, nullptr, "  (ces quatre-là s'appliquent après les réglages, dans l'ordre donné)"},
        {"--overwrite", Value::None, "      refait les sorties qui existent déjà", Kind::Batch, Flag(B::Overwrite)},
        {"-o", Value::Folder, "DOSSIER        mode par lots : chaque ENTREE devient DOSSIER/<nom>.jpg, en parallèle ;",
         Kind::Batch, Flag(B::OutDir), nullptr,
         "                    une sortie plus récente que son entrée est sautée (sauf --overwrite)"},
        {"-r", Value::None, "             parcourt les dossiers donnés ; la sortie garde leur arborescence",
         Kind::Batch, Flag(B::Recursive), "--recursive"},
        {"--hidden", Value::None, "         parcourt aussi les dossiers et fichiers cachés", Kind::Batch, Flag(B::Hidden)},
        {"--base", Value::Folder, "DOSSIER    chaque sortie garde le chemin de son entrée sous DOSSIER", Kind::Batch,
         Flag(B::Base)},
        {"--report", Value::File, "FICHIER  une ligne JSON par entrée, dès qu'elle est finie (- : sortie standard)",
         Kind::Batch, Flag(B::Report)},
        {"--list", Value::None, "           affiche les entrées que le parcours prend, sans rien convertir",
         Kind::Batch, Flag(B::List)},
        {"--help", Value::None, "           affiche cette aide", Kind::Help, 0, "-h"},
    };
    return options;
}

// The formats the help names; kept apart so it can follow the format list.
void PrintHelp()
{
    std::printf("Usage : corvandel-convert [options] ENTREE SORTIE\n"
                "Ouvre ENTREE (%s), applique les\n"
                "réglages dans l'ordre donné et écrit SORTIE : .jpg (JPEG de l'image retouchée) ou .ppm (P6).\n"
                "Options :\n",
                PictureExtensionsList().toUtf8().constData());
    for (const Option& o : Options()) {
        if (o.alias) {
            // The help text's own padding is for the bare name.
            const QByteArray names = QByteArray(o.name) + ", " + o.alias;
            std::printf("  %-17s %s\n", names.constData(), QByteArray(o.help).trimmed().constData());
        } else {
            std::printf("  %s %s\n", o.name, o.help);
        }
        if (o.note)
            std::puts(o.note);
    }
    std::puts("Usage par lots : corvandel-convert [options] -o DOSSIER [-r] ENTREE...\n"
              "  (ENTREE : fichier, ou dossier avec -r ; « -- » termine les options)");
    std::printf("Formats lus :\n%s", PictureFormatsHelp().toUtf8().constData());
    std::puts("Codes de sortie :");
    for (const ExitStatus::Row& row : ExitStatus::kRows)
        std::printf("  %d  %s\n", row.code, row.meaning);
}

[[noreturn]] void Fail(const QString& message, int code = ExitStatus::Failed)
{
    std::fprintf(stderr, "corvandel-convert : %s\n", message.toLocal8Bit().constData());
    std::exit(code);
}

QByteArray Ppm(const TBitmap& bmp)
{
    QByteArray out = QStringLiteral("P6\n%1 %2\n255\n").arg(bmp.Width()).arg(bmp.Height()).toLatin1();
    const qsizetype header = out.size();
    out.resize(header + qsizetype(bmp.Width()) * bmp.Height() * 3);
    char* p = out.data() + header;
    for (int y = 0; y < bmp.Height(); ++y) {
        const std::uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < bmp.Width(); ++x, p += 3) {
            p[0] = char(row[3 * x + 2]);
            p[1] = char(row[3 * x + 1]);
            p[2] = char(row[3 * x]);
        }
    }
    return out;
}

TColor ParseGains(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    int v[3] = {0, 0, 0};
    bool ok = parts.size() == 3;
    for (int i = 0; ok && i < 3; ++i) {
        v[i] = parts[i].trimmed().toInt(&ok);
        ok = ok && v[i] >= 0 && v[i] <= 255;
    }
    if (!ok)
        Fail(QStringLiteral("--gains attend trois entiers de 0 à 255 séparés par des virgules : « %1 »").arg(text), ExitStatus::Usage);
    return RGBColor(v[0], v[1], v[2]);
}

void RunPictureStep(const PictureStep& step, TPicture& work)
{
    switch (step.kind) {
    case PictureStep::Rotate: RotatePicture(work, work); break;
    case PictureStep::Mirror: FlipPicture(work, fmMirror); break;
    case PictureStep::Flip: FlipPicture(work, fmTopBottom); break;
    case PictureStep::Gains: ApplyChannelGains(work.Bitmap(), work.Bitmap(), step.gains); break;
    }
}

// A tone-only conversion to JPEG with its three stages overlapping, each on its own
// thread: bands of rows are read, converted to sRGB and toned in place, and encoded as
// they arrive, through a ring of a few bands. The bytes are those of loading the whole
// picture, adjusting it and encoding it; the memory is the ring's, not a picture's.
QByteArray ConvertStreaming(TRowSource& source, const ToneSettings& tone, int quality)
{
    constexpr int kBandRows = 64; // a multiple of the encoder's groups of 16 rows
    constexpr int kRing = 4;
    const int width = source.Width(), height = source.Height();
    const int bands = (height + kBandRows - 1) / kBandRows;
    const int ringSize = std::min(kRing, bands);
    std::vector<TBitmap> ring;
    for (int i = 0; i < ringSize; ++i)
        ring.emplace_back(width, std::min(kBandRows, height));
    auto rowsOf = [&](int band) { return std::min(kBandRows, height - band * kBandRows); };
    const TTonePass pass(tone);
    const color::SharedTransform transform = source.Transform();

    std::mutex mutex;
    std::condition_variable changed;
    int read = 0, toned = 0, released = 0; // bands
    std::exception_ptr error;
    struct Abandoned {};
    auto fail = [&](std::exception_ptr e) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!error)
                error = e;
        }
        changed.notify_all();
    };
    auto publish = [&](int& counter, int value) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            counter = value;
        }
        changed.notify_all();
    };
    // Waits for the condition; false when another stage failed.
    auto await = [&](const auto& ready) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return error || ready(); });
        return !error;
    };

    int cutRows = 0, cutOf = 0; // a cut the reading thread met, handed on to the caller's scope
    std::thread reading([&] {
        const TPartialReadScope readingCut;
        try {
            for (int b = 0; b < bands; ++b) {
                if (!await([&] { return b - released < ringSize; }))
                    return;
                source.ReadRows(ring[std::size_t(b % ringSize)], rowsOf(b));
                publish(read, b + 1);
            }
            cutRows = readingCut.RowsDecoded();
            cutOf = readingCut.RowsDeclared();
        } catch (...) {
            fail(std::current_exception());
        }
    });
    std::thread toning([&] {
        try {
            for (int b = 0; b < bands; ++b) {
                if (!await([&] { return read > b; }))
                    return;
                TBitmap& band = ring[std::size_t(b % ringSize)];
                color::ConvertToSrgb(band, transform);
                pass.Run(band, nullptr, band, 0, rowsOf(b));
                publish(toned, b + 1);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    });
    QByteArray out;
    try {
        out = EncodeJpegRows(width, height, quality, [&](int first, int n, const std::uint8_t** rows) {
            const int band = first / kBandRows;
            publish(released, band); // the bands above are encoded
            if (!await([&] { return toned > (first + n - 1) / kBandRows; }))
                throw Abandoned{};
            for (int i = 0; i < n; ++i) {
                const int y = first + i;
                rows[i] = ring[std::size_t(y / kBandRows % ringSize)].ScanLine(y % kBandRows);
            }
        });
    } catch (const Abandoned&) {
    } catch (...) {
        fail(std::current_exception());
    }
    reading.join();
    toning.join();
    if (error)
        std::rethrow_exception(error);
    if (cutOf > 0)
        NotePartialPicture(cutRows, cutOf);
    return out;
}

// Every valid JPEG quality; 0 is written as 1 by the encoder.
int CheckedQuality(int quality)
{
    if (quality < 0 || quality > 100)
        Fail(QStringLiteral("la qualité doit être comprise entre 0 et 100"), ExitStatus::Usage);
    return quality;
}

struct Step {
    const Option* option;
    int value;
};

struct Command {
    int quality = 80;
    std::vector<Step> steps;               // settings, in the order given
    std::vector<PictureStep> pictureSteps; // after the settings
    QStringList files;
    QStringList settings; // the arguments batch mode hands on to every child
    BatchOptions batch;
    bool help = false;
};

const Option* FindOption(const QString& a)
{
    for (const Option& o : Options())
        if (a == QLatin1String(o.name) || (o.alias && a == QLatin1String(o.alias)))
            return &o;
    return nullptr;
}

Command ParseArguments(const QStringList& args)
{
    Command c;
    int quality = c.quality;
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!optionsEnded && a == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        const Option* o = optionsEnded ? nullptr : FindOption(a);
        if (!o) {
            if (!optionsEnded && a.startsWith(QLatin1String("--")))
                Fail(QStringLiteral("option inconnue « %1 » (voir --help)").arg(a), ExitStatus::Usage);
            c.files << a;
            continue;
        }
        if (o->kind == Kind::Help) {
            c.help = true;
            return c;
        }
        QString text;
        if (o->value != Value::None) {
            if (i + 1 >= args.size())
                Fail(o->value == Value::Folder ? QStringLiteral("dossier manquant après %1").arg(a)
                     : o->value == Value::File ? QStringLiteral("fichier manquant après %1").arg(a)
                                               : QStringLiteral("valeur manquante après %1").arg(a),
                     ExitStatus::Usage);
            text = args[++i];
        }
        if (o->kind == Kind::Batch) {
            SetBatchOption(c.batch, BatchFlag(o->which), text);
            continue;
        }
        c.settings << a;
        if (o->value != Value::None)
            c.settings << text;
        int value = 0;
        if (o->value == Value::Integer) {
            bool ok = false;
            value = text.toInt(&ok);
            if (!ok)
                Fail(QStringLiteral("valeur entière attendue après %1 : « %2 »").arg(a, text), ExitStatus::Usage);
        }
        if (o->kind == Kind::Quality)
            quality = value;
        else if (o->kind == Kind::Picture)
            c.pictureSteps.push_back({PictureStep::Kind(o->which), o->value == Value::Gains ? ParseGains(text) : 0});
        else
            c.steps.push_back({o, value});
    }
    c.quality = CheckedQuality(quality);
    return c;
}

// Assigns one setting as the adjustable picture's setter does. With a picture loaded the
// noise layer is drawn at once, as the setter draws it, so the shared generator moves on
// exactly as there.
void ApplySetting(const Step& step, TSettings& settings, const TBitmap* loaded, std::unique_ptr<TBitmap>& noise,
                  int& effectAssigned)
{
    const Option& o = *step.option;
    // Flags are switched on by their option.
    const int value = o.value == Value::None ? 1 : step.value;
    switch (o.kind) {
    case Kind::Tone:
        settings.SetTone(TToneSetting(o.which), value);
        break;
    case Kind::Noise:
        settings.SetNoise(o.which == 1, value);
        StoreNoiseLayer(noise, settings, loaded);
        break;
    case Kind::Effect: {
        const TLoadedSize size = loaded ? TLoadedSize{true, loaded->Width(), loaded->Height()} : TLoadedSize{};
        settings.SetCacheEffect(TCacheEffect(o.which), value, size);
        effectAssigned = value;
        break;
    }
    default:
        break;
    }
}

// The loaded picture as the adjustable picture keeps it: a 24-bit bitmap.
TBitmap LoadedBitmap(const QString& input)
{
    std::unique_ptr<TGraphic> graphic = ReadGraphicFile(input);
    if (!graphic || graphic->Empty())
        return TBitmap();
    if (auto* bmp = dynamic_cast<TBitmap*>(graphic.get())) {
        if (bmp->PixelFormat() != TPixelFormat::pf24bit)
            bmp->SetPixelFormat(TPixelFormat::pf24bit);
        return std::move(*bmp);
    }
    TBitmap out(graphic->Width(), graphic->Height());
    graphic->DrawOnto(out, 0, 0);
    return out;
}

// The adjusted picture: the active effect run on the loaded picture, then the tone pass
// with the noise layer, computed in place.
TBitmap Adjusted(const QString& input, const std::vector<Step>& steps)
{
    TBitmap loaded = LoadedBitmap(input);
    if (loaded.Empty())
        Fail(QStringLiteral("image vide : %1").arg(input));
    TSettings settings;
    std::unique_ptr<TBitmap> noise;
    int effectAssigned = 0;
    for (const Step& s : steps)
        ApplySetting(s, settings, &loaded, noise, effectAssigned);
    const TCacheEffect effect = settings.ActiveEffect();
    if (effect != TCacheEffect::None)
        CacheEffectRow(effect).run(loaded, effectAssigned, settings.ActiveEffectValue());
    ApplyTonePass(settings.Tone(), loaded, noise.get(), loaded);
    return loaded;
}

// Metafiles lay their text out with the system's fonts, which only a GUI application has.
bool NeedsGuiApplication(const QString& input)
{
    const QString ext = QFileInfo(input).suffix().toLower();
    return ext == QLatin1String("emf") || ext == QLatin1String("wmf");
}

// 0, or the warning about a cut input and its own exit status.
int Warned(const TPartialReadScope& cut, const QString& input)
{
    if (!cut.Partial())
        return 0;
    std::fprintf(stderr, "corvandel-convert : avertissement : %s\n", cut.Warning(input).toLocal8Bit().constData());
    return ExitStatus::Partial;
}

int Convert(const Command& c)
{
    const QString input = c.files[0], output = c.files[1];
    const QString outExt = QFileInfo(output).suffix().toLower();
    if (outExt != QLatin1String("jpg") && outExt != QLatin1String("jpeg") && outExt != QLatin1String("ppm"))
        Fail(QStringLiteral("format de sortie non pris en charge : « %1 » (.jpg ou .ppm)").arg(output), ExitStatus::Usage);
    // Also what batch mode's children are told, with its --overwrite.
    const QString overInput = OutputOverInputError(input, output, c.batch.overwrite);
    if (!overInput.isEmpty())
        Fail(overInput);
    TPartialReadScope cut;
    try {
        const bool toneOnly = c.pictureSteps.empty()
            && std::all_of(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.option->kind == Kind::Tone; });
        if (outExt != QLatin1String("ppm") && toneOnly && qEnvironmentVariableIsEmpty("CORVANDEL_NO_STREAMING")) {
            // Tone settings depend on nothing but themselves: no picture is needed to store them.
            TSettings settings;
            std::unique_ptr<TBitmap> noNoise;
            int unused = 0;
            for (const Step& s : c.steps)
                ApplySetting(s, settings, nullptr, noNoise, unused);
            std::unique_ptr<TRowSource> source = OpenRowSource(input);
            if (!source) {
                // A picture read whole (turned, interlaced, or a layout read in one go):
                // toning and encoding still overlap.
                TBitmap loaded = LoadedBitmap(input);
                if (loaded.Empty())
                    Fail(QStringLiteral("image vide : %1").arg(input));
                source = std::make_unique<TBitmapRowSource>(std::move(loaded));
            }
            QByteArray data;
            try {
                data = ConvertStreaming(*source, settings.Tone(), c.quality);
            } catch (const EInvalidGraphic& e) {
                throw NamedInvalidGraphic(input, e);
            }
            WriteFileAtomically(output, data);
            return Warned(cut, input);
        }
        TBitmap adjusted = Adjusted(input, c.steps);
        TPicture work;
        const TBitmap* result = &adjusted;
        if (!c.pictureSteps.empty()) {
            work.SetGraphic(std::make_unique<TBitmap>(std::move(adjusted)));
            for (const PictureStep& p : c.pictureSteps)
                RunPictureStep(p, work);
            result = work.AsBitmap();
        }
        const QByteArray data = outExt == QLatin1String("ppm") ? Ppm(*result) : EncodeJpeg(*result, c.quality);
        WriteFileAtomically(output, data);
    } catch (const ECorvandelError& e) {
        Fail(e.Text());
    } catch (const std::bad_alloc&) {
        Fail(QStringLiteral("mémoire insuffisante pour %1").arg(input));
    }
    return Warned(cut, input);
}
} // namespace

int main(int argc, char** argv)
{
    KeepOnlySeriousToolkitMessages();
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const Command c = ParseArguments(args);
    if (c.help) {
        PrintHelp();
        return 0;
    }
    const BatchOptions& b = c.batch;
    if (!b.outDir.isEmpty() || b.list) {
        if (c.files.isEmpty())
            Fail(QStringLiteral("aucun fichier d'entrée (voir --help)"), ExitStatus::Usage);
        const QCoreApplication app(argc, argv);
        return RunBatch(QCoreApplication::applicationFilePath(), c.settings, c.files, b);
    }
    if (b.recursive || b.hidden || !b.base.isEmpty() || !b.report.isEmpty())
        Fail(QStringLiteral("-r, --hidden, --base et --report vont avec -o DOSSIER (voir --help)"), ExitStatus::Usage);
    if (c.files.size() != 2)
        Fail(QStringLiteral("il faut un fichier d'entrée et un fichier de sortie (voir --help)"), ExitStatus::Usage);
    std::optional<QGuiApplication> gui;
    if (NeedsGuiApplication(c.files[0])) {
        // No display is needed to lay text out: the offscreen platform has the fonts.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        gui.emplace(argc, argv);
    }
    return Convert(c);
}
