/*
 * Paints a looping picture of the running operation, driven by a timer. play() picks the kind,
 * rewinds to frame 0 and starts the timer; a tick advances frame_ and asks for a repaint, and
 * paintEvent() works out the picture from kind_, frame_ and the widget's size. stop() only halts
 * the ticks: the last frame stays, and hiding the widget is up to the caller.
 */
#include "busy_animation.h"

#include <QPainter>
#include <QtMath>

#include "icons.h"

BusyAnimation::BusyAnimation(QWidget* parent) : QWidget(parent) {
    // Without this a child widget fills no background, and what lies beneath would show through.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xA6, 0xCA, 0xF0));  // sky blue
    setPalette(pal);
    timer_.setInterval(70);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // 16 frames of 70 ms make a round of 1.12 seconds; after frame 15 the remainder gives 0
        // again.
        frame_ = (frame_ + 1) % kFrames;
        update();
    });
}

void BusyAnimation::play(Kind kind) {
    kind_ = kind;
    frame_ = 0;
    timer_.start();
    update();
}

void BusyAnimation::stop() {
    timer_.stop();
}

void BusyAnimation::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Goes from 0 to 15/16 and never reaches 1, which for the turning ring would repeat the
    // picture of frame 0.
    const qreal t = static_cast<qreal>(frame_) / kFrames;
    const QRectF area(0, 0, width(), height());
    const qreal cy = area.center().y();
    const qreal left = area.center().x() - 110;
    const qreal right = area.center().x() + 110;

    switch (kind_) {
        case Kind::Copy: {
            // A sheet flies from the phone to the folder.
            p.drawPixmap(QPointF(left - 16, cy - 16), icons::listImage(icons::kVolume).pixmap(32));
            p.drawPixmap(QPointF(right - 16, cy - 16),
                         icons::listImage(icons::kFolderOpen).pixmap(32));
            const qreal x = left + 20 + t * (right - left - 40);
            // Half a sine wave lifts the sheet: 0 at the start, 14 pixels at frame 8, then down
            // again.
            const qreal y = cy - 14 * qSin(t * M_PI);
            p.drawPixmap(QPointF(x - 12, y - 12), icons::listImage(icons::kOtherFile).pixmap(24));
            break;
        }
        case Kind::Delete: {
            // A sheet falls into the bin and fades.
            p.setPen(QPen(QColor(80, 80, 90), 2));
            p.setBrush(QColor(200, 205, 215));
            p.drawRect(QRectF(right - 30, cy - 10, 28, 30));
            const qreal x = left + t * (right - left - 40);
            p.setOpacity(1.0 - 0.7 * t);
            p.drawPixmap(QPointF(x, cy - 22 + 10 * t),
                         icons::listImage(icons::kOtherFile).pixmap(24));
            break;
        }
        case Kind::Attributes: {
            // Three check boxes tick in turn.
            for (int i = 0; i < 3; ++i) {
                const QRectF box(area.center().x() - 60 + i * 45, cy - 10, 20, 20);
                p.setPen(QPen(QColor(40, 80, 150), 2));
                p.setBrush(Qt::white);
                p.drawRect(box);
                // Frame 0 shows three empty boxes; the ticks appear at frames 1, 6 and 11. For the
                // second box, 5/16 * 3 = 0.94 is too small and 6/16 * 3 = 1.125 passes 1.
                if (t * 3 > i) {
                    p.drawLine(box.topLeft() + QPointF(4, 10), box.topLeft() + QPointF(9, 16));
                    p.drawLine(box.topLeft() + QPointF(9, 16), box.topLeft() + QPointF(17, 4));
                }
            }
            break;
        }
        case Kind::Refresh: {
            // A ring of dots turning around the phone.
            p.drawPixmap(QPointF(area.center().x() - 16, cy - 16),
                         icons::listImage(icons::kVolume).pixmap(32));
            for (int i = 0; i < 8; ++i) {
                const qreal a = 2 * M_PI * (i / 8.0 + t);
                p.setPen(Qt::NoPen);
                // Opacity rises from 60 to 228 with i, so the strongest dot leads the clockwise
                // turn and the others trail behind it.
                p.setBrush(QColor(40, 80, 150, 60 + 24 * i));
                p.drawEllipse(QPointF(area.center().x() + 26 * qCos(a), cy + 22 * qSin(a)), 3, 3);
            }
            break;
        }
    }
}
