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

// What the process knows of each file: whether it holds a picture (found
// from its first bytes), and the picture once decoded.
struct KnownFiles
{
    QHash<QString, bool> readable;
    QHash<QString, QPixmap> decoded;
    int iDecodes = 0;
};

KnownFiles& knownFiles()
{
    static KnownFiles files;
    return files;
}

// Pixmaps belong to the application: they are let go while it still exists.
void releaseDecodedFiles()
{
    knownFiles().decoded.clear();
}

QPixmap decodedOnce(const QString& rqstrPath)
{
    KnownFiles& rFiles = knownFiles();
    const auto found = rFiles.decoded.constFind(rqstrPath);
    if (found != rFiles.decoded.constEnd())
        return found.value();
    if (rFiles.decoded.isEmpty())
        qAddPostRoutine(releaseDecodedFiles);
    QImageReader reader(rqstrPath);
    const QPixmap pixmap = QPixmap::fromImage(reader.read());
    ++rFiles.iDecodes;
    rFiles.decoded.insert(rqstrPath, pixmap);
    return pixmap;
}

bool isReadable(const QString& rqstrPath)
{
    KnownFiles& rFiles = knownFiles();
    const auto found = rFiles.readable.constFind(rqstrPath);
    if (found != rFiles.readable.constEnd())
        return found.value();
    const bool bReadable = QImageReader(rqstrPath).canRead();
    rFiles.readable.insert(rqstrPath, bReadable);
    return bReadable;
}

} // namespace

void SkinIconEngine::paint(QPainter* pPainter, const QRect& rRect, QIcon::Mode eMode, QIcon::State eState)
{
    // As Qt's own engine does: the picture fitted into the rectangle, then
    // drawn onto all of it (a fit may come out a pixel narrower). QIcon::paint
    // would fit it a second time.
    pPainter->drawPixmap(rRect, icon().pixmap(rRect.size(), eMode, eState));
}

QSize SkinIconEngine::actualSize(const QSize& rSize, QIcon::Mode eMode, QIcon::State eState)
{
    return icon().actualSize(rSize, eMode, eState);
}

QPixmap SkinIconEngine::pixmap(const QSize& rSize, QIcon::Mode eMode, QIcon::State eState)
{
    return icon().pixmap(rSize, eMode, eState);
}

void SkinIconEngine::addPixmap(const QPixmap& rPixmap, QIcon::Mode eMode, QIcon::State eState)
{
    icon();
    m_icon.addPixmap(rPixmap, eMode, eState);
}

void SkinIconEngine::addFile(const QString& rqstrFileName, const QSize& /*rSize*/, QIcon::Mode eMode,
                             QIcon::State eState)
{
    // a resource path is absolute already
    const QString qstrPath = rqstrFileName.startsWith(QLatin1Char(':'))
                                 ? rqstrFileName
                                 : QFileInfo(rqstrFileName).absoluteFilePath();
    if (isReadable(qstrPath))
        m_namedFiles.append({qstrPath, eMode, eState});
}

QList<QSize> SkinIconEngine::availableSizes(QIcon::Mode eMode, QIcon::State eState) const
{
    return const_cast<SkinIconEngine*>(this)->icon().availableSizes(eMode, eState);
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
    // the base class calls every engine null; a named file that holds a
    // picture makes an icon, decoded or not yet
    if (iId == QIconEngine::IsNullHook)
        *static_cast<bool*>(pData) = m_namedFiles.isEmpty() && m_icon.isNull();
    else
        QIconEngine::virtual_hook(iId, pData);
}

int SkinIconEngine::decodeCount()
{
    return knownFiles().iDecodes;
}

const QIcon& SkinIconEngine::icon()
{
    for (const NamedFile& rFile : qAsConst(m_namedFiles))
    {
        const QPixmap pixmap = decodedOnce(rFile.qstrPath);
        if (!pixmap.isNull())
            m_icon.addPixmap(pixmap, rFile.eMode, rFile.eState);
    }
    m_namedFiles.clear();
    return m_icon;
}

QIconEngine* SkinIconEnginePlugin::create(const QString& /*rqstrFileName*/)
{
    // QIcon hands the file to addFile() next
    return new SkinIconEngine;
}
