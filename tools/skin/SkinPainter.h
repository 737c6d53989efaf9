#pragma once

#include <QImage>
#include <QString>
#include <vector>

// One bitmap of the skin and where it goes, relative to the ui/ folder.
struct SkinImage
{
    QString path;
    QImage image;
};

// Draws the whole skin. The result depends on nothing but this code, so the
// committed bitmaps can be reproduced exactly.
std::vector<SkinImage> drawSkin();
