// Writes the demo phone's folder: pictures, ringtones, clips and notes in
// the directories a P2K phone keeps them in, a few hundred files in all.
// Everything is generated here; nothing is copied from anywhere.
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtEndian>
#include <QtMath>

#include <cstdio>

namespace {

// Creates the parent folders first, since QFile does not make them. The result of mkpath is not
// checked here: a folder that could not be made shows up as a failed open. A short write also
// gives false.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The picture depends only on its size and seed, so a rerun draws the same one. The hill's centre
// lies below the bottom edge, so only its top shows: at h = 80 the centre is at 84 and the top at
// 48. The sun moves through five positions, from 0.6 to 0.8 of the width.
QImage picture(int w, int h, int seed) {
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor sky = QColor::fromHsv((seed * 37) % 360, 90, 240);
    p.fillRect(img.rect(), sky);
    p.setBrush(QColor::fromHsv((seed * 53 + 120) % 360, 160, 150));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(w * 0.3, h * 1.05), w * 0.6, h * 0.45);
    p.setBrush(QColor(255, 220, 80));
    p.drawEllipse(QPointF(w * (0.6 + 0.05 * (seed % 5)), h * 0.3), w * 0.08, w * 0.08);
    return img;
}

// Qt reads GIF but does not write it: a small GIF writer of our own, with
// a 16-colour palette and LZW codes that never grow past 5 bits (a clear
// code every 14 pixels keeps the table small).
QByteArray gifBytes(const QImage& source) {
    QList<QRgb> table;
    for (int i = 0; i < 16; ++i)
        table << (i < 8 ? QColor::fromHsv(i * 45, 150, 230).rgb()
                        : QColor::fromHsv((i - 8) * 45, 200, 120).rgb());
    // Replaces the first pale hue with the sun's exact yellow, so dithering need not approximate
    // it.
    table[0] = qRgb(255, 220, 80);
    const QImage img =
        source.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither);
    auto le = [](int v) { return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF); };
    QByteArray out = "GIF89a" + le(img.width()) + le(img.height());
    out += char(0xF3);  // global colour table of 16 entries
    out += char(0);
    out += char(0);
    for (QRgb c : table) {
        out += char(qRed(c));
        out += char(qGreen(c));
        out += char(qBlue(c));
    }
    out += ',' + le(0) + le(0) + le(img.width()) + le(img.height()) + char(0);
    out += char(4);  // minimum code size
    QByteArray codes;
    quint32 bits = 0;
    int count = 0;
    // Packs 5-bit codes with the lowest bit first, as GIF wants. Fewer than 8 bits are left over
    // between calls. After 16 and then 3, bits is 16 + (3 << 5) = 0x70 with count 10: one byte
    // 0x70 goes out and 2 bits stay.
    auto put = [&](int code) {
        bits |= quint32(code) << count;
        count += 5;
        while (count >= 8) {
            codes += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    int run = 0;
    // With a minimum code size of 4, codes 0 to 15 are pixels, 16 clears the table and 17 ends the
    // data.
    put(16);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // A decoder adds an entry for each pixel after the first, starting at 18, so 14 pixels
            // fill 18 to 30. A 15th would add 31, and the decoder would then read 6-bit codes.
            if (run == 14) {
                put(16);
                run = 0;
            }
            put(img.pixelIndex(x, y) & 0x0F);
            ++run;
        }
    put(17);
    if (count > 0) codes += char(bits & 0xFF);
    // Image data travels in blocks of at most 255 bytes, each led by its length; the zero length
    // after the loop ends them.
    for (qsizetype i = 0; i < codes.size(); i += 255) {
        const QByteArray block = codes.mid(i, 255);
        out += char(block.size());
        out += block;
    }
    out += char(0);
    out += ';';
    return out;
}

QByteArray imageBytes(const QImage& img, const char* format) {
    if (qstrcmp(format, "GIF") == 0) return gifBytes(img);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format);
    return out;
}

QByteArray le16(int v) {
    QByteArray b(2, 0);
    qToLittleEndian<quint16>(static_cast<quint16>(v), b.data());
    return b;
}
QByteArray le32(int v) {
    QByteArray b(4, 0);
    qToLittleEndian<quint32>(static_cast<quint32>(v), b.data());
    return b;
}
QByteArray be16(int v) {
    QByteArray b(2, 0);
    qToBigEndian<quint16>(static_cast<quint16>(v), b.data());
    return b;
}
QByteArray be32(int v) {
    QByteArray b(4, 0);
    qToBigEndian<quint32>(static_cast<quint32>(v), b.data());
    return b;
}

// A short tune as 8-bit mono PCM.
QByteArray wave(int seed) {
    // Four notes of 1000 samples each, an eighth of a second, fading from full swing to almost
    // nothing around 128, the silent level of unsigned 8-bit PCM. Seed 0 starts at 440 Hz, then
    // goes three semitones up to about 523 Hz.
    const int rate = 8000;
    QByteArray samples;
    for (int n = 0; n < 4; ++n) {
        const double f = 440.0 * std::pow(2.0, ((seed + n * 3) % 12) / 12.0);
        for (int i = 0; i < rate / 8; ++i) {
            const double env = 1.0 - static_cast<double>(i) / (rate / 8);
            samples.append(static_cast<char>(128 + 100 * env * std::sin(2 * M_PI * f * i / rate)));
        }
    }
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36, so 4000 samples give 4036.
    return "RIFF" + le32(36 + static_cast<int>(samples.size())) + "WAVEfmt " + le32(16) + le16(1) +
           le16(1) + le32(rate) + le32(rate) + le16(1) + le16(8) + "data" +
           le32(static_cast<int>(samples.size())) + samples;
}

// A one-track MIDI melody.
QByteArray midi(int seed) {
    QByteArray track;
    for (int n = 0; n < 8; ++n) {
        const char note = static_cast<char>(60 + (seed * 5 + n * 2) % 12);
        // The explicit length keeps the leading zero byte, which would otherwise end the string.
        // Each note sounds for 0x60 = 96 ticks, one quarter note at the header's division of 96.
        track += QByteArray("\x00\x90", 2) + note + '\x60';
        track += QByteArray("\x60\x80", 2) + note + '\x40';
    }
    track += QByteArray("\x00\xFF\x2F\x00", 4);
    return "MThd" + be32(6) + be16(0) + be16(1) + be16(96) + "MTrk" +
           be32(static_cast<int>(track.size())) + track;
}

QByteArray amr(int seed) {
    QByteArray out = "#!AMR\n";
    for (int i = 0; i < 50; ++i) {
        // Each frame is this header byte and 31 bytes of patterned filler, the size of a 12.2
        // kbit/s frame; 50 frames of 20 ms last one second.
        out += '\x3C';
        for (int k = 0; k < 31; ++k) out += static_cast<char>((seed * 31 + i * 7 + k) & 0xFF);
    }
    return out;
}

QByteArray clip(int seed) {
    // Box sizes count their own size and type fields: 4 + 4 + 4 + 4 + 4 = 20 here, and 8 more than
    // the payload for mdat.
    QByteArray out = be32(20) + "ftyp3gp4" + be32(0x200) + "3gp4";
    QByteArray payload;
    for (int i = 0; i < 4000 + seed * 100; ++i)
        payload += static_cast<char>((i * 13 + seed) & 0xFF);
    return out + be32(8 + static_cast<int>(payload.size())) + "mdat" + payload;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Checked after the application object exists, because Qt takes the options it knows, such as
    // -platform, out of argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_phone FOLDER\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    auto put = [&](const QString& rel, const QByteArray& bytes) {
        // The write stands before && ok so that one failure does not skip the files after it; ok
        // stays false once any write fails.
        ok = writeFile(root.filePath(rel), bytes) && ok;
    };

    const char* formats[3][2] = {{"gif", "GIF"}, {"jpg", "JPG"}, {"png", "PNG"}};
    for (int i = 0; i < 90; ++i) {
        const auto& f = formats[i % 3];
        // Format and height both follow i % 3, so every GIF is 80 high; i = 5 gives photo_006.png
        // at 112 by 112.
        const QImage img = picture(96 + (i % 4) * 16, 80 + (i % 3) * 16, i);
        put(QString("mobile/picture/photo_%1.%2").arg(i + 1, 3, 10, QChar('0')).arg(f[0]),
            imageBytes(img, f[1]));
    }
    for (int i = 0; i < 12; ++i)
        put(QString("mobile/picture/wallpapers/wall_%1.jpg").arg(i + 1),
            imageBytes(picture(176, 220, 100 + i), "JPG"));
    for (int i = 0; i < 40; ++i) put(QString("mobile/audio/tone_%1.mid").arg(i + 1), midi(i));
    for (int i = 0; i < 30; ++i) put(QString("mobile/audio/ring_%1.wav").arg(i + 1), wave(i));
    for (int i = 0; i < 20; ++i) put(QString("mobile/audio/voice_%1.amr").arg(i + 1), amr(i));
    for (int i = 0; i < 12; ++i) put(QString("mobile/video/clip_%1.3gp").arg(i + 1), clip(i));
    for (int i = 0; i < 25; ++i)
        put(QString("mobile/notes/note_%1.txt").arg(i + 1),
            QString("Note %1\r\nRemember the milk.\r\n").arg(i + 1).toLatin1());
    for (int i = 0; i < 30; ++i)
        put(QString("mobile/temp/cache_%1.dat").arg(i + 1), QByteArray(64 + i, char('A' + i % 26)));
    put("readme.txt", "Demo phone of tovren.\r\n");
    // These two hold ordinary GIF and MIDI bytes under extensions that do not tell their content.
    put("mobile/picture/Logo.EMP", imageBytes(picture(64, 64, 7), "GIF"));
    put("mobile/audio/Startup.BAS", midi(99));
    put("system/config.bin", QByteArray(256, '\x5A'));
    return ok ? 0 : 1;
}
