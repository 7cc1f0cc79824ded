/*
 * Builds small PNG, BMP, JPEG and two-frame GIF pictures in memory, compiles them into a binary
 * resource file with Qt's rcc tool and registers it, then checks LoadResourceImage against those
 * resources. initTestCase has to run first, because every other test looks the pictures up by
 * resource name. Each picture is red at its bottom-left corner, and loads expects the colour
 * LoadResourceImage returns to be close to red. For the GIF it also expects a looping QMovie on
 * the label; for the others it expects a 16x16 pixmap and no movie. errors checks the exceptions
 * for missing names and undecodable data, and that the label keeps its text.
 */
#include "services/ResourceImage.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QMovie>
#include <QProcess>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// A 2x2 GIF, one frame per entry (pixels row by row as indices into black, red, green, blue),
// without a loop-count extension, so it would play only once by itself.
QByteArray makeGif(const QList<QList<int>> &frames)
{
    QByteArray b("GIF89a");
    // Appends a 16-bit value little-endian, low byte first: 258 becomes 0x02 then 0x01.
    const auto le16 = [&b](int v) {
        b.append(char(v & 0xff));
        b.append(char((v >> 8) & 0xff));
    };
    le16(2);
    le16(2);
    b.append(char(0x91)); // global colour table of 4 entries
    b.append(char(0));
    b.append(char(0));
    const char palette[] = {0, 0, 0, char(255), 0, 0, 0, char(255), 0, 0, 0, char(255)};
    b.append(palette, sizeof palette);
    for (const QList<int> &pixels : frames) {
        b.append("\x21\xF9\x04\x00", 4); // graphic control: no transparency
        le16(1);                         // 10 ms per frame
        b.append(char(0));
        b.append(char(0));
        b.append(char(0x2C));
        le16(0);
        le16(0);
        // Each frame starts at the top-left corner and covers the whole 2x2 canvas.
        le16(2);
        le16(2);
        b.append(char(0));
        b.append(char(2)); // LZW minimum code size
        // A clear code before every pixel keeps all codes three bits wide.
        QList<int> codes;
        for (int p : pixels)
            codes << 4 << p;
        // End code. With minimum code size 2 the clear code is 4 and the end code 5, so all codes
        // in this list fit in 3 bits.
        codes << 5;
        QByteArray data;
        quint32 acc = 0;
        int bits = 0;
        // Codes are packed least significant bit first. Four pixels give 9 codes, or 27 bits, so
        // the loop emits 3 full bytes and leaves 3 bits for the final partial byte below: 4 data
        // bytes in all.
        for (int c : codes) {
            acc |= quint32(c) << bits;
            bits += 3;
            while (bits >= 8) {
                data.append(char(acc & 0xff));
                acc >>= 8;
                bits -= 8;
            }
        }
        if (bits > 0)
            data.append(char(acc & 0xff));
        // The data goes out as a single sub-block: its length byte, the bytes, then a zero-length
        // block that ends the frame's data. Four bytes stays well under the 255-byte limit of one
        // sub-block.
        b.append(char(data.size()));
        b.append(data);
        b.append(char(0));
    }
    b.append(char(0x3B));
    return b;
}

// 16x16, blue with a red bottom-left quarter (large enough to survive JPEG).
QByteArray makeImage(const char *format)
{
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(QColor(0, 0, 255));
    for (int y = 8; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            img.setPixelColor(x, y, QColor(255, 0, 0));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    // Quality 100 keeps the JPEG colours close to the pure values, and nearly() absorbs what drift
    // remains.
    img.save(&buf, format, 100);
    return out;
}

bool nearly(const QColor &a, const QColor &b)
{
    // Each channel may differ by at most 15. A red channel of 240 against 255 passes; 239 fails.
    return qAbs(a.red() - b.red()) < 16 && qAbs(a.green() - b.green()) < 16 && qAbs(a.blue() - b.blue()) < 16;
}

} // namespace

class TestUResourceImage : public QObject
{
    Q_OBJECT
    QTemporaryDir fDir;
    QString fRcc;

private slots:
    void initTestCase()
    {
        QVERIFY(fDir.isValid());
        // rcc is looked up among Qt's library executables, next to the Qt build the test links
        // against.
        const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc");
        // Skipping in initTestCase skips every test of the class, since none can work without the
        // registered resources.
        if (!QFileInfo(rcc).isExecutable())
            QSKIP("Qt's rcc tool is not installed; cannot build the test resources");
        const QDir dir(fDir.path());
        // The GIF's first frame reads blue, blue / red, blue, so like the still pictures it is red
        // only at the bottom-left; the second frame is all green.
        const QList<std::pair<QString, QByteArray>> files = {
            {"TSTIMG_PNG", makeImage("PNG")},
            {"TSTIMG_BMP", makeImage("BMP")},
            {"TSTIMG_JPG", makeImage("JPEG")},
            {"TSTIMG_GIF", makeGif({{3, 3, 1, 3}, {2, 2, 2, 2}})},
        };
        // Prefix "/" puts each file at the resource root under its bare name.
        QString qrc = QStringLiteral("<RCC><qresource prefix=\"/\">");
        for (const auto &[name, data] : files) {
            QVERIFY2(!data.isEmpty(), qPrintable(name));
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
            qrc += QStringLiteral("<file>%1</file>").arg(name);
        }
        qrc += QStringLiteral("</qresource></RCC>");
        QFile q(dir.filePath("test.qrc"));
        QVERIFY(q.open(QIODevice::WriteOnly));
        q.write(qrc.toUtf8());
        q.close();
        QProcess p;
        // --binary produces a file that registerResource can load at run time, instead of C++
        // source.
        p.start(rcc, {"--binary", "-o", dir.filePath("test.rcc"), q.fileName()});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        QVERIFY(QResource::registerResource(dir.filePath("test.rcc")));
    }

    void loads_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("animated");
        QTest::newRow("PNG") << "TSTIMG_PNG" << int(rikPNG) << false;
        QTest::newRow("JPEG") << "TSTIMG_JPG" << int(rikJPEG) << false;
        QTest::newRow("bitmap") << "TSTIMG_BMP" << int(rikBitmap) << false;
        // 99 matches no rik value, yet the BMP must still load as a plain pixmap.
        QTest::newRow("unknown kind is a bitmap") << "TSTIMG_BMP" << 99 << false;
        QTest::newRow("GIF") << "TSTIMG_GIF" << int(rikGIF) << true;
    }
    void loads()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(bool, animated);
        QLabel label;
        const QColor colour = LoadResourceImage(&label, name, kind);
        QVERIFY2(nearly(colour, QColor(255, 0, 0)), qPrintable(colour.name()));
        if (!animated) {
            QVERIFY(!label.pixmap().isNull());
            QCOMPARE(label.pixmap().size(), QSize(16, 16));
            QVERIFY(!label.movie());
            return;
        }
        QMovie *movie = label.movie();
        QVERIFY(movie);
        QCOMPARE(movie->frameCount(), 2);
        // The file carries no loop count; the movie still keeps going round.
        QSignalSpy frames(movie, &QMovie::frameChanged);
        // Two frames of 10 ms each, so more than 6 frameChanged signals means the movie has
        // wrapped round at least three times. The wait is allowed up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 6, 10000);
        QCOMPARE(movie->state(), QMovie::Running);

        // Loading a still picture afterwards replaces the movie.
        LoadResourceImage(&label, QStringLiteral("TSTIMG_PNG"), rikPNG);
        QVERIFY(!label.movie());
        QVERIFY(!label.pixmap().isNull());
    }

    void errors()
    {
        QLabel label;
        label.setText(QStringLiteral("unchanged"));
        // A name that is not registered and an empty name both raise EResNotFound.
        QVERIFY_THROWS_EXCEPTION(EResNotFound,
                                 LoadResourceImage(&label, QStringLiteral("NO_SUCH_IMAGE"), rikPNG));
        QVERIFY_THROWS_EXCEPTION(EResNotFound, LoadResourceImage(&label, QString(), rikPNG));
        // PNG data read as a JPEG or a GIF does not decode.
        QVERIFY_THROWS_EXCEPTION(EInvalidGraphic,
                                 LoadResourceImage(&label, QStringLiteral("TSTIMG_PNG"), rikJPEG));
        QVERIFY_THROWS_EXCEPTION(EInvalidGraphic,
                                 LoadResourceImage(&label, QStringLiteral("TSTIMG_PNG"), rikGIF));
        // None of the four failed calls changed the label's text.
        QCOMPARE(label.text(), QStringLiteral("unchanged"));
    }
};

QTEST_MAIN(TestUResourceImage)
#include "tst_resourceImage.moc"
