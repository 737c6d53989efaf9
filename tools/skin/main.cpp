// Writes the launcher's skin bitmaps under the folder given on the command
// line (normally ui/), printing each file written.
#include "SkinPainter.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <cstdio>

namespace
{
QByteArray formatFor(const QString& rqstrPath)
{
    const QString qstrSuffix = QFileInfo(rqstrPath).suffix().toLower();
    if (qstrSuffix == "tif")
        return "tiff";
    return qstrSuffix.toLatin1();
}
} // namespace

int main(int argc, char* argv[])
{
    // QPainter on QImage needs no display, but font and image plug-ins need
    // the application object; offscreen keeps it usable without X.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: velorin-skin <ui folder>\n");
        return 2;
    }
    const QDir outDir(QString::fromLocal8Bit(argv[1]));
    int iFailures = 0;
    for (const SkinImage& rImage : drawSkin())
    {
        const QString qstrFile = outDir.filePath(rImage.path);
        QDir().mkpath(QFileInfo(qstrFile).path());
        QImageWriter writer(qstrFile, formatFor(rImage.path));
        if (writer.format() == "tiff")
            // Uncompressed: style sheets decode the same images hundreds of
            // times while the window is built, and LZW made that the largest
            // part of the start-up time.
            writer.setCompression(0);
        if (!writer.write(rImage.image))
        {
            std::fprintf(stderr, "%s: %s\n", qPrintable(qstrFile), qPrintable(writer.errorString()));
            ++iFailures;
            continue;
        }
        std::printf("%s\n", qPrintable(qstrFile));
    }
    return iFailures == 0 ? 0 : 1;
}
