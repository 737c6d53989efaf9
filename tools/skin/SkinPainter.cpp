/*
 * Paints the launcher's skin images in code and returns each with its relative path from drawSkin.
 * Small helpers make canvases, gradients and translucent colours; motif painters such as the car,
 * spanner, streaks and logo each draw in their own unit coordinates inside a save, translate,
 * scale and restore bracket, so callers place them with one origin and size. Per-widget builders
 * combine motifs into one image per interaction state, and disabled big buttons are produced by
 * greying an image drawn with the normal colours. Scattered detail comes from a seeded generator,
 * so it is the same on every run.
 */
#include "SkinPainter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

// Dark graphite chrome, brushed-silver surfaces where the window draws black
// text, and one racing red.
namespace
{
// The red in three strengths: the builders use the hot tone for hover and the deep tone for
// pressed states and dark edges.
const QColor kAccent(215, 38, 46);
const QColor kAccentHot(255, 72, 64);
const QColor kAccentDeep(140, 18, 24);
// Graphite from darkest to lightest, used for the dark cards, backgrounds and the indicator body.
const QColor kGraphite0(20, 22, 25);
const QColor kGraphite1(44, 47, 53);
const QColor kGraphite2(66, 70, 78);
const QColor kSilverHi(238, 240, 242);
const QColor kSilver(202, 206, 211);
const QColor kSilverLo(160, 165, 172);
// Also the bottom colour of the selected tab, so that tab runs into the top of the pane background
// without a seam.
const QColor kPane(184, 188, 194);

// Pressed also stands for the selected tab; tab treats Disabled like Normal.
enum class State
{
    Normal,
    Hover,
    Pressed,
    Disabled
};

// Same numbers on every machine, unlike the library generators.
class Lcg
{
public:
    // The seed is only the starting state; unit advances before returning, so the seed itself is
    // never a result.
    explicit Lcg(quint32 uSeed) : m_uState(uSeed) {}
    double unit()
    {
        // Unsigned arithmetic wraps modulo 2^32, which the recurrence depends on.
        m_uState = m_uState * 1664525u + 1013904223u;
        // Keeps the top 24 bits and divides by 2^24, giving a value in [0, 1): a state of
        // 0x80000000 becomes 8388608 / 16777216 = 0.5. This drops the low bits, which in a
        // power-of-two modulus generator repeat with the shortest periods.
        return (m_uState >> 8) / double(1u << 24);
    }
    // Each call consumes exactly one step, so the order of calls decides which number each draw
    // gets; adding or moving a call changes every later value and so the picture.
    double range(double dLow, double dHigh) { return dLow + (dHigh - dLow) * unit(); }

private:
    quint32 m_uState;
};

QImage canvas(int iWidth, int iHeight, bool bAlpha)
{
    QImage image(iWidth, iHeight, bAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // Opaque canvases start black, which is what remains wherever no shape is painted, such as the
    // small buttons' corners.
    image.fill(bAlpha ? Qt::transparent : Qt::black);
    return image;
}

QPolygonF poly(std::initializer_list<QPointF> points)
{
    return QPolygonF(QVector<QPointF>(points));
}

void antialias(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

QColor withAlpha(QColor colour, int iAlpha)
{
    colour.setAlpha(iAlpha);
    return colour;
}

// Only y varies, in the painter's current coordinates, so inside a scaled drawing the bounds are
// given in its units.
QLinearGradient vertical(double dTop, double dBottom, const QColor& rTop, const QColor& rBottom)
{
    QLinearGradient gradient(0, dTop, 0, dBottom);
    gradient.setColorAt(0, rTop);
    gradient.setColorAt(1, rBottom);
    return gradient;
}

// A washed-out, low-contrast grey copy: how a control looks when it cannot be used.
QImage greyed(const QImage& rSource)
{
    // Non-premultiplied, so the channels hold real colour and not colour already scaled by alpha.
    QImage image = rSource.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
    {
        QRgb* pLine = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
        {
            const QRgb rgb = pLine[x];
            // Weighted luminance, from 0 to 255.
            const double dGrey = 0.30 * qRed(rgb) + 0.59 * qGreen(rgb) + 0.11 * qBlue(rgb);
            // Squeezes contrast to 35% around 150: black gives 150 - 128 × 0.35 = 105.2, so 105,
            // and white gives 194.45, so 194; every result falls between those two.
            const int iValue = qBound(0, int(150 + (dGrey - 128) * 0.35), 255);
            // Alpha is kept, so transparent parts stay transparent.
            pLine[x] = qRgba(iValue, iValue, iValue, qAlpha(rgb));
        }
    }
    // Back to the premultiplied format the canvases use.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Thin motion streaks that fade in and out along their length.
void drawStreaks(QPainter& p, const QRectF& rArea, int iCount, quint32 uSeed, const QColor& rColour,
                 double dMaxAlpha)
{
    // Per streak the draws run length, x, y, peak alpha, width; the seed fixes the whole set.
    Lcg random(uSeed);
    p.save();
    // The clip trims streaks that start left of the area or run past it.
    p.setClipRect(rArea);
    for (int i = 0; i < iCount; ++i)
    {
        const double dLength = random.range(40, 280);
        // Starting up to 60 units left of the area lets streaks enter from its left edge.
        const double dX = random.range(rArea.left() - 60, rArea.right() - 20);
        const double dY = random.range(rArea.top(), rArea.bottom());
        const QPointF start(dX, dY);
        // Rises by a tenth of its length, since y grows downward.
        const QPointF end(dX + dLength, dY - dLength * 0.10);
        QLinearGradient gradient(start, end);
        gradient.setColorAt(0, withAlpha(rColour, 0));
        // Brightest at 70% of the length; with dMaxAlpha 0.40 the peak alpha is int(255 × 0.40 ×
        // [0.3, 1)), that is 30 to 101.
        gradient.setColorAt(0.7, withAlpha(rColour, int(255 * dMaxAlpha * random.range(0.3, 1.0))));
        gradient.setColorAt(1, withAlpha(rColour, 0));
        p.setPen(QPen(QBrush(gradient), random.range(0.8, 2.6), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(start, end);
    }
    p.restore();
}

void drawChequers(QPainter& p, const QRectF& rArea, double dSquare, const QColor& rLight, const QColor& rDark)
{
    // Truncated, so partial squares are dropped and the grid may be narrower than rArea: the
    // 173-wide strip in bigButton fits 21 columns of 8.
    const int iColumns = int(rArea.width() / dSquare);
    const int iRows = int(rArea.height() / dSquare);
    for (int iRow = 0; iRow < iRows; ++iRow)
        for (int iColumn = 0; iColumn < iColumns; ++iColumn)
            p.fillRect(
                QRectF(rArea.left() + iColumn * dSquare, rArea.top() + iRow * dSquare, dSquare, dSquare),
                (iRow + iColumn) % 2 ? rDark : rLight);
}

// A GT car in side view, facing right. Origin is the rear end at ground
// level; all shapes are in units of the car's length.
void drawCar(QPainter& p, const QPointF& rOrigin, double dLength, const QColor& rBody, const QColor& rStripe)
{
    // Translating then scaling makes every coordinate below a fraction of dLength from the rear
    // ground point, with negative y above the ground. Pen widths scale too: 0.006 at a length of
    // 180 draws 1.08 pixels.
    p.save();
    p.translate(rOrigin);
    p.scale(dLength, dLength);

    // Outline from the rear up over the roof to the nose, closed along the underside at y -0.045.
    QPainterPath body;
    body.moveTo(0.03, -0.05);
    body.lineTo(0.01, -0.17);
    body.lineTo(-0.02, -0.255);
    body.lineTo(0.12, -0.255);
    body.lineTo(0.12, -0.222);
    body.lineTo(0.26, -0.222);
    body.cubicTo(0.33, -0.232, 0.39, -0.33, 0.50, -0.335);
    body.cubicTo(0.60, -0.335, 0.66, -0.27, 0.72, -0.22);
    body.cubicTo(0.84, -0.20, 0.95, -0.18, 1.00, -0.12);
    body.lineTo(1.00, -0.07);
    body.lineTo(0.96, -0.045);
    body.lineTo(0.03, -0.045);
    body.closeSubpath();

    p.setPen(QPen(QColor(10, 10, 12, 200), 0.006));
    p.setBrush(vertical(-0.34, -0.04, rBody.lighter(125), rBody.darker(150)));
    p.drawPath(body);

    // A nested save so the body clip ends before the window and wheels; the stripe rectangles run
    // from -0.1 to 1.1 so the clip alone sets their ends.
    p.save();
    p.setClipPath(body);
    p.setPen(Qt::NoPen);
    p.setBrush(rStripe);
    p.drawRect(QRectF(-0.1, -0.165, 1.2, 0.035));
    p.setBrush(withAlpha(Qt::white, 170));
    p.drawRect(QRectF(-0.1, -0.128, 1.2, 0.008));
    // race-number roundel on the door
    p.setBrush(QColor(245, 245, 245));
    p.drawEllipse(QPointF(0.47, -0.105), 0.035, 0.035);
    p.restore();

    // Painted after the clip is restored, on top of the body.
    QPainterPath window;
    window.moveTo(0.34, -0.232);
    window.cubicTo(0.39, -0.305, 0.45, -0.315, 0.51, -0.315);
    window.cubicTo(0.58, -0.315, 0.62, -0.27, 0.665, -0.232);
    window.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(-0.32, -0.23, QColor(120, 135, 150), QColor(25, 30, 38)));
    p.drawPath(window);

    p.setBrush(QColor(255, 244, 214));
    p.drawEllipse(QPointF(0.965, -0.125), 0.022, 0.012);

    // Tyres reach 0.005 below the origin, so the car sits on its ground line. Each wheel is three
    // discs: tyre, gradient rim, hub.
    for (double dWheel : {0.22, 0.81})
    {
        const QPointF centre(dWheel, -0.075);
        p.setBrush(QColor(14, 14, 16));
        p.drawEllipse(centre, 0.08, 0.08);
        QRadialGradient rim(centre, 0.05);
        rim.setColorAt(0, kSilverHi);
        rim.setColorAt(1, kSilverLo.darker(130));
        p.setBrush(rim);
        p.drawEllipse(centre, 0.048, 0.048);
        p.setBrush(QColor(30, 30, 34));
        p.drawEllipse(centre, 0.014, 0.014);
    }
    p.restore();
}

// An open-end and ring spanner, drawn along the x axis centred on the origin.
void drawWrench(QPainter& p, const QPointF& rCentre, double dLength, double dDegrees)
{
    // Translate, rotate, scale in this order, so the spanner turns about rCentre and measures
    // dLength whatever the angle. Positive degrees turn clockwise on screen since y points down.
    p.save();
    p.translate(rCentre);
    p.rotate(dDegrees);
    p.scale(dLength, dLength);

    QPainterPath shape;
    shape.addRoundedRect(QRectF(-0.38, -0.05, 0.76, 0.10), 0.05, 0.05);
    shape.addEllipse(QPointF(0.40, 0), 0.13, 0.13);
    shape.addEllipse(QPointF(-0.41, 0), 0.11, 0.11);
    // Winding fill and simplified merge the handle and heads into one outline, so the subtractions
    // work on the union and the pen draws no inner overlaps.
    shape.setFillRule(Qt::WindingFill);
    shape = shape.simplified();
    QPainterPath notch;
    // The open jaw: a slot from the head centre outwards plus a round seat; hole is the ring end.
    notch.addRect(QRectF(0.40, -0.055, 0.2, 0.11));
    notch.addEllipse(QPointF(0.40, 0), 0.055, 0.055);
    QPainterPath hole;
    hole.addEllipse(QPointF(-0.41, 0), 0.055, 0.055);
    shape = shape.subtracted(notch).subtracted(hole);

    p.setPen(QPen(QColor(10, 10, 12, 220), 0.008));
    p.setBrush(vertical(-0.13, 0.13, kSilverHi, kSilverLo));
    p.drawPath(shape);
    p.save();
    p.setClipPath(shape);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    // A red band across the middle of the handle, clipped to the spanner's outline.
    p.drawRect(QRectF(-0.18, -0.2, 0.36, 0.4));
    p.restore();
    p.restore();
}

void drawSpeedLines(QPainter& p, const QRectF& rArea, quint32 uSeed)
{
    Lcg random(uSeed);
    p.save();
    // Nine lines, each drawing y, right end, length, alpha and width in that order. No clip is
    // set, so with a length up to the area's width a line can start up to 30 units left of rArea.
    for (int i = 0; i < 9; ++i)
    {
        const double dY = random.range(rArea.top(), rArea.bottom());
        const double dRight = rArea.right() - random.range(0, 30);
        const double dLeft = dRight - random.range(30, rArea.width());
        QLinearGradient gradient(dLeft, 0, dRight, 0);
        gradient.setColorAt(0, withAlpha(Qt::white, 0));
        // Fades in from transparent at the left to an alpha of 90 to 199 at the right end.
        gradient.setColorAt(1, withAlpha(Qt::white, int(random.range(90, 200))));
        p.setPen(QPen(QBrush(gradient), random.range(1.5, 3.0), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(dLeft, dY), QPointF(dRight, dY));
    }
    p.restore();
}

enum class Motif
{
    SingleCar,
    Pack,
    Workshop
};

// The big Simulate buttons: a graphite card with the mode's artwork.
QImage bigButton(Motif eMotif, State eState)
{
    // The card is inset in the canvas to leave room for the shadow and the hover halo.
    QImage image = canvas(231, 301, true);
    QPainter p(&image);
    antialias(p);
    const QRectF card(5, 4, 221, 291);
    const double dRadius = 16;

    // Four translucent rectangles, widest first and each of alpha 28, overlap so the shadow
    // darkens towards the card; the +2 moves them down. For i = 4 the rectangle reaches 3.2 past
    // each side and 5.2 below the card but starts 0.4 below its top.
    for (int i = 4; i >= 1; --i)
    {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 28));
        p.drawRoundedRect(card.adjusted(-i * 0.8, -i * 0.4 + 2, i * 0.8, i * 0.8 + 2), dRadius + i,
                          dRadius + i);
    }
    // The halo grows i pixels on every side, four layers of alpha 30.
    if (eState == State::Hover)
    {
        for (int i = 4; i >= 1; --i)
        {
            p.setBrush(withAlpha(kAccentHot, 30));
            p.drawRoundedRect(card.adjusted(-i, -i, i, i), dRadius + i, dRadius + i);
        }
    }

    QPainterPath cardPath;
    cardPath.addRoundedRect(card, dRadius, dRadius);
    const QColor top = eState == State::Hover     ? kGraphite2
                       : eState == State::Pressed ? QColor(30, 32, 36)
                                                  : QColor(54, 58, 65);
    const QColor bottom = eState == State::Pressed ? QColor(12, 13, 15) : kGraphite0;
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(card.top(), card.bottom(), top, bottom));
    p.drawPath(cardPath);

    // The clip keeps artwork inside the rounded card. Pressed shifts only the artwork down 3
    // pixels; the restore comes before the border so the frame stays put.
    p.save();
    p.setClipPath(cardPath);
    if (eState == State::Pressed)
        p.translate(0, 3);
    QRadialGradient glow(QPointF(115, 140), 130);
    glow.setColorAt(
        0, withAlpha(eState == State::Hover ? kAccentHot : Qt::white, eState == State::Hover ? 60 : 26));
    glow.setColorAt(1, withAlpha(Qt::white, 0));
    p.setBrush(glow);
    p.drawRect(card);

    // track: a ground line with a red kerb stripe and a chequered finish line
    p.setBrush(withAlpha(Qt::black, 90));
    // Darkens the lower part as the track; the clip cuts it at the card's bottom edge.
    p.drawRect(QRectF(card.left(), 214, card.width(), 80));
    QPainterPath kerb;
    kerb.moveTo(card.left(), 232);
    kerb.lineTo(card.right(), 218);
    kerb.lineTo(card.right(), 230);
    kerb.lineTo(card.left(), 244);
    kerb.closeSubpath();
    p.setBrush(eState == State::Hover ? kAccentHot : kAccent);
    p.drawPath(kerb);
    drawChequers(p, QRectF(card.left() + 24, 262, card.width() - 48, 16), 8, kSilver, kGraphite0);

    const QColor silver(214, 218, 224);
    // Pack draws the far, smaller car first so the nearer, larger ones overlap it.
    switch (eMotif)
    {
    case Motif::SingleCar:
        drawSpeedLines(p, QRectF(10, 120, 60, 70), 11);
        drawCar(p, QPointF(28, 200), 180, silver, kAccent);
        break;
    case Motif::Pack:
        drawSpeedLines(p, QRectF(8, 70, 70, 130), 23);
        drawCar(p, QPointF(92, 118), 118, QColor(120, 126, 136), kAccent);
        drawCar(p, QPointF(52, 160), 138, kAccent, Qt::white);
        drawCar(p, QPointF(18, 205), 160, silver, kAccent);
        break;
    case Motif::Workshop:
        drawCar(p, QPointF(30, 205), 172, silver, kAccent);
        // -32 degrees tilts the spanner counter-clockwise on screen.
        drawWrench(p, QPointF(118, 98), 150, -32);
        break;
    }
    p.restore();

    QPen border(eState == State::Hover     ? kAccentHot
                : eState == State::Pressed ? kAccentDeep
                                           : QColor(128, 134, 143),
                eState == State::Hover ? 3 : 2);
    p.setPen(border);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(card, dRadius, dRadius);
    // No top highlight when pressed, so the card looks pushed in.
    if (eState != State::Pressed)
    {
        p.setPen(QPen(withAlpha(Qt::white, 50), 1));
        p.drawLine(QPointF(card.left() + dRadius, card.top() + 2.5),
                   QPointF(card.right() - dRadius, card.top() + 2.5));
    }
    // The painter is finished before greyed reads the pixels.
    p.end();
    // Disabled took the default branches above, so this is the normal look greyed.
    return eState == State::Disabled ? greyed(image) : image;
}

// Silver plate used by the wide and small text buttons: black text reads on it.
void drawPlate(QPainter& p, const QRectF& rRect, double dRadius, State eState, bool bStripeLeft)
{
    QPainterPath plate;
    plate.addRoundedRect(rRect, dRadius, dRadius);
    // Disabled is a flat grey with a diagonal hatch and returns early, so it gets none of the
    // stripe, highlight or outline below.
    if (eState == State::Disabled)
    {
        p.setPen(QPen(QColor(150, 150, 150), 1));
        p.setBrush(QColor(196, 196, 196));
        p.drawPath(plate);
        p.save();
        p.setClipPath(plate);
        p.setPen(QPen(withAlpha(Qt::black, 22), 2));
        // Starting one height left of the plate makes the first 45-degree line end at the top-left
        // corner, so the hatch covers the whole width; lines are 8 apart.
        for (double dX = rRect.left() - rRect.height(); dX < rRect.right(); dX += 8)
            p.drawLine(QPointF(dX, rRect.bottom()), QPointF(dX + rRect.height(), rRect.top()));
        p.restore();
        return;
    }
    const bool bPressed = eState == State::Pressed;
    const QColor top = eState == State::Hover ? QColor(252, 252, 253) : bPressed ? kSilverLo : kSilverHi;
    const QColor bottom = eState == State::Hover ? QColor(208, 211, 216) : bPressed ? kSilver : kSilverLo;
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(rRect.top(), rRect.bottom(), top, bottom));
    p.drawPath(plate);

    p.save();
    p.setClipPath(plate);
    const QColor accent = eState == State::Hover ? kAccentHot : bPressed ? kAccentDeep : kAccent;
    p.setBrush(accent);
    // Small buttons carry a 6-pixel bar on the left, wide ones a 4-pixel bar along the bottom.
    if (bStripeLeft)
        p.drawRect(QRectF(rRect.left(), rRect.top(), 6, rRect.height()));
    else
        p.drawRect(QRectF(rRect.left(), rRect.bottom() - 4, rRect.width(), 4));
    if (bPressed)
    {
        p.setBrush(vertical(rRect.top(), rRect.top() + 6, withAlpha(Qt::black, 90), withAlpha(Qt::black, 0)));
        p.drawRect(QRectF(rRect.left(), rRect.top(), rRect.width(), 6));
    }
    else
    {
        p.setPen(QPen(withAlpha(Qt::white, 200), 1));
        p.drawLine(QPointF(rRect.left() + dRadius, rRect.top() + 1.5),
                   QPointF(rRect.right() - dRadius, rRect.top() + 1.5));
    }
    p.restore();

    // The outline is drawn last so it covers the stripe's edges.
    p.setBrush(Qt::NoBrush);
    p.setPen(
        QPen(eState == State::Hover ? kAccentHot : QColor(28, 30, 34), eState == State::Hover ? 1.6 : 1));
    p.drawPath(plate);
}

QImage smallButton(State eState)
{
    // BMP has no alpha: the corners carry the black of the band behind the buttons.
    QImage image = canvas(141, 31, false);
    QPainter p(&image);
    antialias(p);
    // Half-pixel offsets put the 1-pixel outline on pixel centres; the plate leaves 1.5 pixels
    // above and below in the 31-pixel image.
    drawPlate(p, QRectF(0.5, 1.5, 140, 28), 5, eState, true);
    return image;
}

enum class Glyph
{
    None,
    Cross,
    DownArrow
};

QImage wideButton(int iWidth, State eState, Glyph eGlyph)
{
    QImage image = canvas(iWidth, 51, true);
    QPainter p(&image);
    antialias(p);
    // The plate is inset 2.5 pixels; the shadow under it is the same shape 2 pixels lower.
    const QRectF plate(2.5, 3.5, iWidth - 5, 44);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::black, 60));
    p.drawRoundedRect(plate.translated(0, 2), 8, 8);
    drawPlate(p, plate, 8, eState, false);

    if (eGlyph != Glyph::None)
    {
        const QColor colour = eState == State::Disabled ? QColor(140, 140, 140) : kAccent;
        // The glyph sits 24 pixels from the plate's left edge and 1 pixel above its middle.
        const QPointF centre(plate.left() + 24, plate.center().y() - 1);
        p.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (eGlyph == Glyph::Cross)
        {
            p.drawLine(centre + QPointF(-8, -8), centre + QPointF(8, 8));
            p.drawLine(centre + QPointF(-8, 8), centre + QPointF(8, -8));
        }
        else
        {
            // A shaft from 10 above to 8 below the centre, with the arrow head ending 9 below.
            p.drawLine(centre + QPointF(0, -10), centre + QPointF(0, 8));
            p.drawPolyline(poly({centre + QPointF(-8, 1), centre + QPointF(0, 9), centre + QPointF(8, 1)}));
        }
    }
    return image;
}

QImage tab(State eState)
{
    QImage image = canvas(154, 48, true);
    QPainter p(&image);
    antialias(p);
    QPainterPath shape;
    // 70 high in a 48-high image, so the lower rounded corners fall outside it and only the top
    // corners show, leaving the tab open at the bottom.
    shape.addRoundedRect(QRectF(1.5, 3.5, 151, 70), 8, 8);
    QColor top, bottom;
    switch (eState)
    {
    case State::Hover:
        top = QColor(182, 186, 192);
        bottom = QColor(146, 151, 158);
        break;
    case State::Pressed: // the selected tab
        top = QColor(204, 208, 213);
        bottom = kPane;
        break;
    default:
        top = QColor(142, 147, 154);
        bottom = QColor(108, 113, 120);
        break;
    }
    p.setPen(QPen(QColor(24, 26, 30), 1));
    p.setBrush(vertical(3, 48, top, bottom));
    p.drawPath(shape);
    p.save();
    p.setClipPath(shape);
    p.setPen(Qt::NoPen);
    if (eState == State::Pressed)
    {
        p.setBrush(kAccent);
        // An 8-pixel red cap, clipped to the rounded top.
        p.drawRect(QRectF(0, 0, 154, 8));
    }
    else
    {
        p.setPen(QPen(withAlpha(Qt::white, 90), 1));
        p.drawLine(QPointF(9, 5), QPointF(145, 5));
    }
    if (eState == State::Hover)
    {
        p.setPen(Qt::NoPen);
        p.setBrush(kAccentHot);
        // Hover adds a 4-pixel stripe along the bottom edge.
        p.drawRect(QRectF(0, 44, 154, 4));
    }
    p.restore();
    return image;
}

void drawLogoMark(QPainter& p, const QRectF& rBox, const QColor& rColour)
{
    // the product mark: a V chevron with a speed bar
    p.save();
    p.translate(rBox.topLeft());
    // The mark is laid out on a 41-unit grid and stretched to rBox in each direction separately,
    // so a non-square box distorts it.
    p.scale(rBox.width() / 41.0, rBox.height() / 41.0);
    p.setPen(Qt::NoPen);
    p.setBrush(rColour);
    p.drawPolygon(poly({QPointF(8, 10), QPointF(15, 10), QPointF(21, 24), QPointF(27, 10), QPointF(34, 10),
                        QPointF(24, 31), QPointF(18, 31)}));
    p.drawPolygon(poly({QPointF(5, 15), QPointF(12, 15), QPointF(13.5, 18.5), QPointF(6.5, 18.5)}));
    p.restore();
}

enum class Brand
{
    Facebook,
    Twitter,
    YouTube,
    Logo
};

// Coordinates are in the 41-pixel icon space, unscaled; rHole is used only to cut the triangle in
// the rounded rectangle.
void drawBrandGlyph(QPainter& p, Brand eBrand, const QColor& rColour, const QColor& rHole)
{
    p.setPen(Qt::NoPen);
    p.setBrush(rColour);
    switch (eBrand)
    {
    case Brand::Facebook:
    {
        QPainterPath f;
        f.moveTo(17, 33);
        f.lineTo(17, 16);
        f.cubicTo(17, 11, 21, 8.5, 27, 9.5);
        f.lineTo(27, 14);
        f.cubicTo(23.5, 13.5, 22.5, 14.5, 22.5, 17);
        f.lineTo(22.5, 33);
        f.closeSubpath();
        f.addRect(QRectF(13.5, 19, 13, 4.5));
        // The default odd-even rule would leave the crossbar's overlap with the stem empty;
        // winding fills it.
        f.setFillRule(Qt::WindingFill);
        p.drawPath(f);
        break;
    }
    case Brand::Twitter:
    {
        QPainterPath bird;
        bird.moveTo(9, 14);
        bird.cubicTo(13, 19, 18, 21, 22, 21);
        bird.cubicTo(21, 15, 26, 11.5, 30, 14);
        bird.lineTo(34, 12.5);
        bird.lineTo(32, 16);
        bird.lineTo(34.5, 15.5);
        bird.lineTo(31.5, 18.5);
        bird.cubicTo(31, 27, 23, 33, 13, 31);
        bird.cubicTo(11, 30.5, 9, 29.5, 7.5, 28.5);
        bird.cubicTo(11, 28.5, 14, 27.5, 16, 26);
        bird.cubicTo(12, 25.5, 10.5, 23.5, 10, 22);
        bird.lineTo(13, 21.8);
        bird.cubicTo(10, 20.5, 8.5, 18, 8.8, 16);
        bird.cubicTo(9, 15, 9, 14.5, 9, 14);
        bird.closeSubpath();
        p.drawPath(bird);
        break;
    }
    case Brand::YouTube:
        p.drawRoundedRect(QRectF(7, 11.5, 27, 18), 5.5, 5.5);
        p.setBrush(rHole);
        p.drawPolygon(poly({QPointF(17.5, 15.5), QPointF(17.5, 25.5), QPointF(26, 20.5)}));
        break;
    case Brand::Logo:
        drawLogoMark(p, QRectF(0, 0, 41, 41), rColour);
        break;
    }
}

QImage iconButton(Brand eBrand, State eState)
{
    QImage image = canvas(41, 41, true);
    QPainter p(&image);
    antialias(p);
    const QRectF box(2, 2, 37, 37);
    // Normal and Disabled share these colours; the border below is grey only for Normal.
    QColor top = kGraphite2, bottom = QColor(30, 33, 38), glyph = kSilverHi;
    if (eState == State::Hover)
    {
        top = kAccentHot;
        bottom = kAccent;
        glyph = Qt::white;
    }
    else if (eState == State::Pressed)
    {
        top = kAccentDeep;
        bottom = kAccent.darker(120);
        glyph = QColor(225, 225, 225);
    }
    p.setPen(QPen(eState == State::Normal ? QColor(110, 116, 125) : kAccentDeep, 1));
    p.setBrush(vertical(box.top(), box.bottom(), top, bottom));
    p.drawRoundedRect(box, 8, 8);
    // Pressed nudges the glyph down and right; the frame is already drawn.
    if (eState == State::Pressed)
        p.translate(0.8, 1);
    drawBrandGlyph(p, eBrand, glyph, bottom);
    return image;
}

QImage indicator(bool bConnected)
{
    QImage image = canvas(61, 61, true);
    QPainter p(&image);
    antialias(p);
    const QPointF centre(30.5, 30.5);
    p.setPen(QPen(QColor(120, 126, 135), 2));
    p.setBrush(vertical(3, 58, kGraphite2, kGraphite0));
    p.drawEllipse(centre, 27, 27);

    // The lamp's highlight is offset up and to the left of centre.
    QRadialGradient lamp(centre - QPointF(5, 6), 24);
    if (bConnected)
    {
        lamp.setColorAt(0, QColor(255, 140, 120));
        lamp.setColorAt(0.45, kAccentHot);
        lamp.setColorAt(1, kAccentDeep);
    }
    else
    {
        lamp.setColorAt(0, QColor(110, 114, 120));
        lamp.setColorAt(1, QColor(48, 51, 56));
    }
    p.setPen(QPen(QColor(10, 10, 12), 1.5));
    p.setBrush(lamp);
    p.drawEllipse(centre, 20, 20);

    // a broadcast mark: a dot under two arcs
    const QColor glyph = bConnected ? Qt::white : QColor(138, 142, 148);
    const QPointF dot(30.5, 38);
    p.setPen(Qt::NoPen);
    p.setBrush(glyph);
    p.drawEllipse(dot, 3.2, 3.2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(glyph, 3, Qt::SolidLine, Qt::RoundCap));
    for (double dRadius : {8.5, 15.0})
        p.drawArc(QRectF(dot.x() - dRadius, dot.y() - dRadius, 2 * dRadius, 2 * dRadius), 45 * 16, 90 * 16);
    if (!bConnected)
    {
        p.setPen(QPen(QColor(28, 30, 34), 3.5, Qt::SolidLine, Qt::RoundCap));
        // A dark slash across the lamp marks the disconnected state.
        p.drawLine(QPointF(19, 19), QPointF(42, 42));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::white, bConnected ? 110 : 40));
    // A small gloss spot, brighter when connected.
    p.drawEllipse(QPointF(24, 22), 6, 3.5);
    return image;
}

QImage whiteStreaks()
{
    QImage image = canvas(801, 451, false);
    QPainter p(&image);
    antialias(p);
    p.fillRect(image.rect(), vertical(0, 451, kGraphite1, kGraphite0));
    QRadialGradient glow(QPointF(400, 230), 420);
    glow.setColorAt(0, withAlpha(Qt::white, 22));
    glow.setColorAt(1, withAlpha(Qt::white, 0));
    p.fillRect(image.rect(), glow);
    // Different seeds for the two passes, so the red streaks near the bottom do not follow the
    // white ones.
    drawStreaks(p, QRectF(0, 70, 801, 381), 90, 0x5eed, Qt::white, 0.40);
    drawStreaks(p, QRectF(0, 380, 801, 71), 14, 0xbeef, kAccent, 0.55);

    // the title band that carries the mode names
    const QRectF band(0, 28, 801, 40);
    // The band spans y 28 to 68, with a white top edge, a 3-pixel red line under it and a 6-pixel
    // shadow fading below that.
    p.fillRect(band, vertical(band.top(), band.bottom(), kSilverHi, kSilver));
    p.fillRect(QRectF(0, band.top(), 801, 1), withAlpha(Qt::white, 220));
    p.fillRect(QRectF(0, band.bottom(), 801, 3), kAccent);
    p.fillRect(
        QRectF(0, band.bottom() + 3, 801, 6),
        vertical(band.bottom() + 3, band.bottom() + 9, withAlpha(Qt::black, 120), withAlpha(Qt::black, 0)));
    // 8-pixel squares in a 72 by 24 area give 9 by 3 squares.
    drawChequers(p, QRectF(709, band.top() + 8, 72, 24), 8, kGraphite1, kSilverHi);
    return image;
}

QImage paneBackground()
{
    QImage image = canvas(802, 620, false);
    QPainter p(&image);
    antialias(p);
    p.fillRect(image.rect(), vertical(0, 620, kPane, QColor(150, 155, 162)));
    // brushed metal: faint horizontal hairlines
    Lcg random(0xb12d);
    // Each hairline draws y, x, length and a coin toss, then one alpha from the branch taken, so
    // the order of these calls fixes the pattern. Starting x as far as 200 left lets lines enter
    // from the edge.
    for (int i = 0; i < 700; ++i)
    {
        const double dY = random.range(0, 620);
        const double dX = random.range(-200, 802);
        const double dLength = random.range(80, 500);
        const QColor colour = random.unit() < 0.5 ? withAlpha(Qt::white, int(random.range(8, 26)))
                                                  : withAlpha(Qt::black, int(random.range(5, 16)));
        p.setPen(QPen(colour, 1));
        p.drawLine(QPointF(dX, dY), QPointF(dX + dLength, dY));
    }
    // Streaks only in the lower right corner.
    drawStreaks(p, QRectF(380, 440, 422, 180), 26, 0xface, Qt::white, 0.35);
    // A 2-pixel red edge along the top.
    p.fillRect(QRectF(0, 0, 802, 2), kAccent);
    return image;
}

// Drawn on a 48-pixel grid and scaled, so that every size shows the same mark.
QImage appIcon(int iSize)
{
    QImage image = canvas(iSize, iSize, true);
    QPainter p(&image);
    antialias(p);
    if (iSize != 48) // an identity scale would still take another, slightly different path
        p.scale(iSize / 48.0, iSize / 48.0);
    p.setPen(QPen(kGraphite0, 1.5));
    p.setBrush(vertical(1, 47, kAccentHot, kAccentDeep));
    p.drawRoundedRect(QRectF(1.5, 1.5, 45, 45), 10, 10);
    // The 46-unit box starts at y 3, so the mark sits slightly low in the 45-unit square.
    drawLogoMark(p, QRectF(1, 3, 46, 46), Qt::white);
    return image;
}
} // namespace

std::vector<SkinImage> drawSkin()
{
    // Paths are relative; every skin bitmap goes under this prefix.
    const QString qstrBitmaps = "Launcher/Bitmaps/";
    std::vector<SkinImage> images;
    // Appends in call order, so the vector keeps the order of the add calls.
    auto add = [&](const QString& rqstrName, const QImage& rImage) {
        images.push_back({qstrBitmaps + rqstrName, rImage});
    };

    add("whitestreaks.tif", whiteStreaks());
    add("bknd.bmp", paneBackground());
    add("tab0.tif", tab(State::Normal));
    add("tab1.tif", tab(State::Hover));
    add("tab2.tif", tab(State::Pressed));
    add("connected00.tif", indicator(false));
    add("connected01.tif", indicator(true));

    add("smllbuttonA.bmp", smallButton(State::Normal));
    add("smllbuttonB.bmp", smallButton(State::Hover));
    add("smllbuttonC.bmp", smallButton(State::Pressed));

    // Each brand gives three images: 00 normal, 01 hover, 02 pressed.
    const std::pair<Brand, QString> brands[] = {{Brand::Facebook, "facebook"},
                                                {Brand::Twitter, "twitter"},
                                                {Brand::YouTube, "YouTube"},
                                                {Brand::Logo, "vl2logo"}};
    for (const auto& [eBrand, qstrName] : brands)
    {
        add(qstrName + "00.tif", iconButton(eBrand, State::Normal));
        add(qstrName + "01.tif", iconButton(eBrand, State::Hover));
        add(qstrName + "02.tif", iconButton(eBrand, State::Pressed));
    }

    // Each motif gives four images, suffixes 0 to 3 for normal, hover, pressed and disabled.
    const std::pair<Motif, QString> motifs[] = {
        {Motif::SingleCar, "MedbuttonA_"}, {Motif::Pack, "MedbuttonB_"}, {Motif::Workshop, "MedbuttonC_"}};
    for (const auto& [eMotif, qstrName] : motifs)
    {
        add(qstrName + "0.tif", bigButton(eMotif, State::Normal));
        add(qstrName + "1.tif", bigButton(eMotif, State::Hover));
        add(qstrName + "2.tif", bigButton(eMotif, State::Pressed));
        // the window's style sheet names this one with a space before the suffix
        add(qstrName + (eMotif == Motif::Workshop ? "3 .tif" : "3.tif"), bigButton(eMotif, State::Disabled));
    }

    // buttonA_1 is the resting image and buttonA_0 the hover image, as the style sheet uses them
    add("buttonA_0.tif", wideButton(181, State::Hover, Glyph::None));
    add("buttonA_1.tif", wideButton(181, State::Normal, Glyph::None));
    add("buttonA_2.tif", wideButton(181, State::Pressed, Glyph::None));
    add("buttonA_3.tif", wideButton(181, State::Disabled, Glyph::None));
    // In index order, so the cancel and update buttons use _0 for normal and _1 for hover, the
    // reverse of buttonA.
    const State states[] = {State::Normal, State::Hover, State::Pressed, State::Disabled};
    for (int i = 0; i < 4; ++i)
    {
        add(QString("buttonCancel_%1.tif").arg(i), wideButton(171, states[i], Glyph::Cross));
        add(QString("updatebuttonA_%1.tif").arg(i), wideButton(171, states[i], Glyph::DownArrow));
    }

    // Placed outside the bitmap folder, and holds a single 48-pixel image.
    images.push_back({"Icons/Resources/Velorin.ico", appIcon(48)});
    // the desktop's copies of the window icon, in the icon theme's layout
    for (const int iSize : {48, 64, 128, 256})
        images.push_back(
            {QString("Icons/hicolor/%1x%1/apps/velorin-launcher.png").arg(iSize), appIcon(iSize)});
    return images;
}
