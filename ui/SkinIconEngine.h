#pragma once

#include <QIcon>
#include <QIconEngine>
#include <QIconEnginePlugin>
#include <QVector>

// The skin's style sheets name their pictures as "image: url(...)", and Qt
// turns each such declaration into a QIcon read from the file, again every
// time a widget's style sheet is parsed, hover and pressed pictures included.
// Qt's own icon engine then asks the image plug-in for a next picture in the
// file; the TIFF plug-in, handed the bytes after the only one, prints "Not a
// TIFF or MDI file" on standard error.
//
// Registered for the skin's file suffixes, this engine decodes a file when a
// picture of it is first wanted, once per process, and only the first picture
// of a file (each skin file holds one). It draws through an ordinary QIcon
// made of those pictures, as Qt's own engine would.
class SkinIconEngine : public QIconEngine
{
public:
    SkinIconEngine() = default;

    void paint(QPainter* pPainter, const QRect& rRect, QIcon::Mode eMode, QIcon::State eState) override;
    QSize actualSize(const QSize& rSize, QIcon::Mode eMode, QIcon::State eState) override;
    QPixmap pixmap(const QSize& rSize, QIcon::Mode eMode, QIcon::State eState) override;
    void addPixmap(const QPixmap& rPixmap, QIcon::Mode eMode, QIcon::State eState) override;
    void addFile(const QString& rqstrFileName, const QSize& rSize, QIcon::Mode eMode,
                 QIcon::State eState) override;
    QList<QSize> availableSizes(QIcon::Mode eMode, QIcon::State eState) const override;
    QString key() const override;
    QIconEngine* clone() const override;
    void virtual_hook(int iId, void* pData) override;

    // How many files have been decoded in this process so far.
    static int decodeCount();

private:
    struct NamedFile
    {
        QString qstrPath;
        QIcon::Mode eMode;
        QIcon::State eState;
    };

    SkinIconEngine(const SkinIconEngine& rOther) = default;
    // Decodes the files named so far into m_icon, in the order they came.
    const QIcon& icon();

    QIcon m_icon;
    QVector<NamedFile> m_namedFiles;
};

class SkinIconEnginePlugin : public QIconEnginePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QIconEngineFactoryInterface_iid FILE "SkinIconEngine.json")

public:
    QIconEngine* create(const QString& rqstrFileName) override;
};
