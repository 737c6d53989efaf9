#include "ui/SkinIconEngine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

namespace
{

struct DecodedFiles
{
    QHash<QString, QPixmap> pixmaps;
    int iDecodes = 0;
};

DecodedFiles& decodedFiles()
{
    static DecodedFiles files;
    return files;
}

// Pixmaps belong to the application: they are let go while it still exists.
void releaseDecodedFiles()
{
    decodedFiles().pixmaps.clear();
}

} // namespace

void SkinIconEngine::paint(QPainter* pPainter, const QRect& rRect, QIcon::Mode eMode, QIcon::State eState)
{
    // As Qt's own engine does: the picture fitted into the rectangle, then
    // drawn onto all of it (a fit may come out a pixel narrower). QIcon::paint
    // would fit it a second time.
    pPainter->drawPixmap(rRect, m_icon.pixmap(rRect.size(), eMode, eState));
}

QSize SkinIconEngine::actualSize(const QSize& rSize, QIcon::Mode eMode, QIcon::State eState)
{
    return m_icon.actualSize(rSize, eMode, eState);
}

QPixmap SkinIconEngine::pixmap(const QSize& rSize, QIcon::Mode eMode, QIcon::State eState)
{
    return m_icon.pixmap(rSize, eMode, eState);
}

void SkinIconEngine::addPixmap(const QPixmap& rPixmap, QIcon::Mode eMode, QIcon::State eState)
{
    m_icon.addPixmap(rPixmap, eMode, eState);
}

void SkinIconEngine::addFile(const QString& rqstrFileName, const QSize& /*rSize*/, QIcon::Mode eMode,
                             QIcon::State eState)
{
    const QPixmap pixmap = decodedOnce(rqstrFileName);
    if (!pixmap.isNull())
        m_icon.addPixmap(pixmap, eMode, eState);
}

QList<QSize> SkinIconEngine::availableSizes(QIcon::Mode eMode, QIcon::State eState) const
{
    return m_icon.availableSizes(eMode, eState);
}

QString SkinIconEngine::key() const
{
    return QStringLiteral("SkinIconEngine");
}

QIconEngine* SkinIconEngine::clone() const
{
    return new SkinIconEngine(*this);
}

void SkinIconEngine::virtual_hook(int iId, void* pData)
{
    // the base class calls every engine null
    if (iId == QIconEngine::IsNullHook)
        *static_cast<bool*>(pData) = m_icon.isNull();
    else
        QIconEngine::virtual_hook(iId, pData);
}

QPixmap SkinIconEngine::decodedOnce(const QString& rqstrFileName)
{
    // a resource path is absolute already
    const QString qstrPath = rqstrFileName.startsWith(QLatin1Char(':'))
                                 ? rqstrFileName
                                 : QFileInfo(rqstrFileName).absoluteFilePath();
    DecodedFiles& rFiles = decodedFiles();
    const auto found = rFiles.pixmaps.constFind(qstrPath);
    if (found != rFiles.pixmaps.constEnd())
        return found.value();
    if (rFiles.pixmaps.isEmpty())
        qAddPostRoutine(releaseDecodedFiles);
    QImageReader reader(qstrPath);
    QPixmap pixmap = QPixmap::fromImage(reader.read());
    ++rFiles.iDecodes;
    rFiles.pixmaps.insert(qstrPath, pixmap);
    return pixmap;
}

int SkinIconEngine::decodeCount()
{
    return decodedFiles().iDecodes;
}

QIconEngine* SkinIconEnginePlugin::create(const QString& /*rqstrFileName*/)
{
    // QIcon hands the file to addFile() next
    return new SkinIconEngine;
}
