#pragma once

#include <QColor>
#include <QObject>
#include <QPainterPath>
#include <QPointF>

class QPainter;
class QParallelAnimationGroup;

// One ripple of NLRippleView: an outline that its animation grows and fades. Owned by the view,
// which removes it when its animation ends. Main thread only.
class NLRippleLayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(qreal scale READ scale WRITE setScale)
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
public:
    // The outline `path` is centred on the origin and drawn with its centre at `position`.
    NLRippleLayer(const QPainterPath &path, const QPointF &position, const QColor &strokeColor,
                  QObject *parent = nullptr);

    qreal scale() const { return scale_; }
    void setScale(qreal scale);
    qreal opacity() const { return opacity_; }
    void setOpacity(qreal opacity);

    const QColor &strokeColor() const { return strokeColor_; }
    qreal lineWidth() const { return 0.4; }

    // The animation that grows and fades the ripple; null until one is set. The layer owns it.
    QParallelAnimationGroup *animation() const { return animation_; }
    void setAnimation(QParallelAnimationGroup *animation);

    void paint(QPainter &painter) const;

signals:
    // The scale or the opacity changed: the ripple needs drawing again.
    void changed();

private:
    QPainterPath path_;
    QPointF position_;
    QColor strokeColor_;
    qreal scale_ = 1.0;
    qreal opacity_ = 0.0;
    QParallelAnimationGroup *animation_ = nullptr;
};
