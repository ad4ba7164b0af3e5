#pragma once
// Writers of small WMF and EMF files, record by record, for the tests and benchmarks. A
// test's own writer derives from these (`struct Emf : EmfWriter<Emf>`) to add the records
// it needs; every call returns the derived writer, so calls chain.
#include <QByteArray>
#include <QRect>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace metafile_writer {

inline void Put16(QByteArray& b, int v)
{
    const quint16 x = quint16(v);
    b.append(char(x & 0xFF)).append(char(x >> 8));
}

inline void Put32(QByteArray& b, qint64 v)
{
    const quint32 x = quint32(v);
    for (int i = 0; i < 4; ++i)
        b.append(char((x >> (8 * i)) & 0xFF));
}

inline void PutFloat(QByteArray& b, float f)
{
    quint32 v;
    std::memcpy(&v, &f, 4);
    Put32(b, v);
}

// EMF on a 96 dpi reference device: `bounds` in pixels, `frame` in hundredths of a millimetre.
template <class Self>
struct EmfWriter {
    QByteArray records;
    int count = 0;
    int handles = 8;

    Self& Rec(std::uint32_t type, QByteArray payload)
    {
        while (payload.size() % 4)
            payload.append('\0');
        Put32(records, type);
        Put32(records, 8 + payload.size());
        records += payload;
        ++count;
        return static_cast<Self&>(*this);
    }
    Self& Ints(std::uint32_t type, std::initializer_list<qint64> values)
    {
        QByteArray p;
        for (qint64 v : values)
            Put32(p, v);
        return Rec(type, p);
    }
    QByteArray Bytes(QRect bounds = QRect(0, 0, 96, 96), QRect frame = QRect(0, 0, 2540, 2540)) const
    {
        const QByteArray eof = QByteArray::fromHex("0e00000014000000000000001000000014000000");
        QByteArray h;
        Put32(h, 1);
        Put32(h, 108);
        for (int v : {bounds.left(), bounds.top(), bounds.left() + bounds.width() - 1, bounds.top() + bounds.height() - 1})
            Put32(h, v);
        for (int v : {frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()})
            Put32(h, v);
        Put32(h, 0x464D4520);
        Put32(h, 0x10000);
        Put32(h, 108 + records.size() + eof.size());
        Put32(h, count + 2);
        Put16(h, handles);
        Put16(h, 0);
        // description, palette entries, reference device in pixels and millimetres,
        // pixel format, OpenGL, device size in micrometres
        for (int v : {0, 0, 0, 960, 960, 254, 254, 0, 0, 0, 254000, 254000})
            Put32(h, v);
        return h + records + eof;
    }
};

// WMF, placeable (`box` in units of which `inch` make an inch) or plain.
template <class Self>
struct WmfWriter {
    QByteArray records;
    int maxRecord = 3;
    int objects = 8;

    Self& Rec(int function, QByteArray params)
    {
        if (params.size() % 2)
            params.append('\0');
        const int words = 3 + int(params.size() / 2);
        Put32(records, words);
        Put16(records, function);
        records += params;
        maxRecord = std::max(maxRecord, words);
        return static_cast<Self&>(*this);
    }
    Self& Words(int function, std::initializer_list<int> words)
    {
        QByteArray p;
        for (int w : words)
            Put16(p, w);
        return Rec(function, p);
    }
    QByteArray Bytes(bool placeable = true, QRect box = QRect(0, 0, 96, 96), int inch = 96) const
    {
        QByteArray out;
        if (placeable) {
            QByteArray h;
            Put32(h, 0x9AC6CDD7);
            Put16(h, 0);
            Put16(h, box.left());
            Put16(h, box.top());
            Put16(h, box.left() + box.width());
            Put16(h, box.top() + box.height());
            Put16(h, inch);
            Put32(h, 0);
            quint16 sum = 0;
            for (int i = 0; i < 20; i += 2)
                sum ^= quint16(quint8(h[i]) | (quint8(h[i + 1]) << 8));
            Put16(h, sum);
            out += h;
        }
        const QByteArray body = records + QByteArray::fromHex("030000000000"); // EOF
        Put16(out, 1);
        Put16(out, 9);
        Put16(out, 0x0300);
        Put32(out, 9 + body.size() / 2);
        Put16(out, objects);
        Put32(out, maxRecord);
        Put16(out, 0);
        return out + body;
    }
};

} // namespace metafile_writer
