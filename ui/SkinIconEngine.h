#pragma once

#include <QIcon>
#include <QIconEngine>
#include <QIconEnginePlugin>

// The skin's style sheets name their pictures as "image: url(...)", and Qt
// turns each such declaration into a QIcon read from the file, again every
// time a widget's style sheet is parsed. Qt's own icon engine then asks the
// image plug-in for a next picture in the file; the TIFF plug-in, handed the
// bytes after the only one, prints "Not a TIFF or MDI file" on standard error.
//
// Registered for the skin's file suffixes, this engine takes the decoded
// picture from a process-wide table instead, so that each file is decoded
// once, and reads only the first picture of a file (each skin file holds one).
// It draws through an ordinary QIcon made of those pictures, so what the
// window shows does not change.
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

    // The first picture of `rqstrFileName`, decoded on the first call and
    // kept until the application ends; a null pixmap when it cannot be read.
    static QPixmap decodedOnce(const QString& rqstrFileName);
    // How many files have been decoded so far (for tests).
    static int decodeCount();

private:
    SkinIconEngine(const SkinIconEngine& rOther) = default;

    QIcon m_icon;
};

class SkinIconEnginePlugin : public QIconEnginePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QIconEngineFactoryInterface_iid FILE "SkinIconEngine.json")

public:
    QIconEngine* create(const QString& rqstrFileName) override;
};
